/*
 * crt_heap_test.cpp - the C runtime's heap running dry while global memory
 * still serves, in the 32-bit DLL: making a page then either succeeds or
 * throws wabadparams, never anything else, and leaves no block behind;
 * before any page was made and after one was. Natively the C heap is the
 * library's own heap and outlasts any test, so the case is skipped there.
 */
#include <cstdlib>

#include "checked.h"
#include "peer.h"

namespace {

using CrtHeap = Checked;

#if defined(_WIN32) && !defined(_WIN64)
constexpr bool kSmallAddressSpace = true;
#else
constexpr bool kSmallAddressSpace = false;
#endif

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

Outcome LockBand(WA& image, unsigned short band) {
    try {
        WA::WAPAGE_AUTO holder(&image, band, 1);
        return holder.operator->() ? Outcome::kPage : Outcome::kOther;
    } catch (const wabadparams&) {
        return Outcome::kRefused;
    } catch (...) {
        return Outcome::kOther;
    }
}

TEST_F(CrtHeap, MakingPagesWhileItIsExhausted) {
    if (!kSmallAddressSpace) GTEST_SKIP() << "the C heap outlasts the test";
    for (int pagesBefore : {0, 1}) {
        SCOPED_TRACE(testing::Message() << pagesBefore << " page made before");
        WA image(WA_TYPE_GRAY, 1000, 3000, nullptr);  // 31 bands
        for (int band = 0; band < pagesBefore; ++band) ASSERT_EQ(LockBand(image, 0), Outcome::kPage);
        Outcome outcomes[24];
        {
            CrtHeapFiller filler;
            for (int i = 0; i < 24; ++i) outcomes[i] = LockBand(image, static_cast<unsigned short>(pagesBefore + i));
        }
        int made = pagesBefore;
        for (int i = 0; i < 24; ++i) {
            EXPECT_NE(outcomes[i], Outcome::kOther) << "band " << pagesBefore + i;
            made += outcomes[i] == Outcome::kPage;
        }
        EXPECT_EQ(QornTest_LivePageBlocks(), made) << "a page that was refused left its block";
        EXPECT_EQ(QornTest_LockedPageBlocks(), 0);
        int withPage = 0;
        for (unsigned band = 0; band < QornTestPeer::PageCount(image); ++band)
            withPage += QornTestPeer::State(image, band);
        EXPECT_EQ(withPage, made);
    }
}

}  // namespace
