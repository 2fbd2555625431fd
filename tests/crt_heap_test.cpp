/*
 * crt_heap_test.cpp - the C runtime's heap running dry while global memory
 * still serves, in the 32-bit DLL: a page is still made, and a page whose
 * block or lock fails (injected) throws wabadparams, never anything else,
 * leaving no block behind; before any page was made and after one was.
 * In a section store the filled heap also leaves no room for a view, so
 * there a page may be refused plainly too, and is made once the heap is back.
 * Natively the C heap outlasts any test, so the case is skipped there.
 */
#include <cstdlib>
#include <cstring>

#include "checked.h"
#include "peer.h"

namespace {

using CrtHeap = Checked;

/* Takes every block the C heap gives, largest first, linked through the
 * blocks themselves so that holding them needs nothing else. */
class CrtHeapFiller {
public:
    CrtHeapFiller() {
        for (std::size_t size = std::size_t{64} << 20; size >= sizeof(Node); size /= 2)
            while (Node* node = static_cast<Node*>(std::malloc(size))) {
                node->next = head;
                head = node;
            }
    }
    ~CrtHeapFiller() {
        while (head) {
            Node* next = head->next;
            std::free(head);
            head = next;
        }
    }
    CrtHeapFiller(const CrtHeapFiller&) = delete;
    CrtHeapFiller& operator=(const CrtHeapFiller&) = delete;

private:
    struct Node {
        Node* next;
    };
    Node* head = nullptr;
};

/* How a page lock ended; nothing here allocates from the C heap. */
enum class Outcome { kPage, kRefused, kOther };

/* Locks the band for writing with the given fault kinds failing (0: none). */
Outcome LockBand(WA& image, unsigned short band, int failing = 0) {
    FaultScope fault(failing ? failing : QORN_FAULT_ALL, failing ? 1 : 0);
    try {
        WA::WAPAGE_AUTO holder(&image, band, 1);
        return holder.operator->() ? Outcome::kPage : Outcome::kOther;
    } catch (const wabadparams&) {
        return Outcome::kRefused;
    } catch (...) {
        return Outcome::kOther;
    }
}

bool InSectionStore() {
    const char* store = std::getenv("QORN_PAGE_STORE");
    return store && (std::strcmp(store, "paging") == 0 || std::strncmp(store, "folder:", 7) == 0);
}

TEST_F(CrtHeap, MakingPagesWhileItIsExhausted) {
    if (!kSmallAddressSpace) GTEST_SKIP() << "the C heap outlasts the test";
    const bool mayRefuseAny = InSectionStore();
    for (int pagesBefore : {0, 1}) {
        SCOPED_TRACE(testing::Message() << pagesBefore << " page made before");
        WA image(WA_TYPE_GRAY, 1000, 3000, nullptr);  // 31 bands
        for (int band = 0; band < pagesBefore; ++band) ASSERT_EQ(LockBand(image, 0), Outcome::kPage);
        // Each band in turn: made plainly, refused for its block, refused for its lock.
        constexpr int kFailing[] = {0, QORN_FAULT_PAGE_ALLOC, QORN_FAULT_BLOCK_LOCK};
        constexpr int kTries = 24;
        Outcome outcomes[kTries];
        {
            CrtHeapFiller filler;
            for (int i = 0; i < kTries; ++i)
                outcomes[i] = LockBand(image, static_cast<unsigned short>(pagesBefore + i), kFailing[i % 3]);
        }
        int made = pagesBefore;
        for (int i = 0; i < kTries; ++i) {
            const bool refused = kFailing[i % 3] || (mayRefuseAny && outcomes[i] == Outcome::kRefused);
            EXPECT_EQ(outcomes[i], refused ? Outcome::kRefused : Outcome::kPage) << "band " << pagesBefore + i;
            made += outcomes[i] == Outcome::kPage;
        }
        EXPECT_EQ(QornTest_LivePageBlocks(), made) << "a page that was refused left its block";
        EXPECT_EQ(QornTest_LockedPageBlocks(), 0);
        int withPage = 0;
        for (unsigned band = 0; band < QornTestPeer::PageCount(image); ++band)
            withPage += QornTestPeer::State(image, band);
        EXPECT_EQ(withPage, made);
        // With the heap back, every band the filled heap refused is made.
        for (int i = 0; i < kTries; ++i)
            EXPECT_EQ(LockBand(image, static_cast<unsigned short>(pagesBefore + i)), Outcome::kPage);
    }
}

}  // namespace
