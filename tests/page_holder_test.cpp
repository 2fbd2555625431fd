// The page holder: when it relocks, what it gives back first, and that a
// failed lock leaves it empty.
#include "checked.h"
#include "peer.h"

namespace {

using PageHolder = Checked;

// Block locks taken while running f.
template <typename F>
long LocksTaken(F f) {
    QornTest_ArmFault(QORN_FAULT_BLOCK_LOCK, 0, 0);
    f();
    const long locks = QornTest_FaultCalls();
    QornTest_DisarmFault();
    return locks;
}

TEST_F(PageHolder, SamePageAndFlagCostsNothing) {
    WA image(WA_TYPE_GRAY, 100, 2000, nullptr);  // 7 bands of 316 rows
    WA::WAPAGE_AUTO holder(&image);
    EXPECT_EQ(holder.operator->(), nullptr);
    holder.SetPage(3, 1);
    WA::WAPAGEHEADER* page = holder.operator->();
    EXPECT_EQ(LocksTaken([&] { holder.SetPage(3, 1); }), 0);
    EXPECT_EQ(holder.operator->(), page);
    EXPECT_EQ(QornTest_LockCount(page), 1u);
}

TEST_F(PageHolder, AnotherFlagRelocks) {
    WA image(WA_TYPE_GRAY, 100, 2000, nullptr);  // 7 bands of 316 rows
    { WA::WAPAGE_AUTO make(&image, 3, 1); }
    WA copy(image);
    WA::WAPAGE_AUTO holder(&image);
    holder.SetPage(3, 0);
    WA::WAPAGEHEADER* read = holder.operator->();
    holder.SetPage(3, 1);
    EXPECT_NE(holder.operator->(), read) << "the shared page was duplicated for writing";
    EXPECT_EQ(QornTest_LockCount(read), 0u) << "the read lock was given back";
    HGLOBAL written = QornTestPeer::Handle(image, 3);
    // 1 and 2 are different flags: the same page is locked again.
    EXPECT_EQ(LocksTaken([&] { holder.SetPage(3, 2); }), 1);
    EXPECT_EQ(QornTestPeer::Handle(image, 3), written);
    EXPECT_EQ(QornTest_LockCount(holder.operator->()), 1u);
}

TEST_F(PageHolder, GivesBackItsPageBeforeLockingTheNext) {
    WA image(WA_TYPE_GRAY, 100, 2000, nullptr);  // 7 bands of 316 rows
    { WA::WAPAGE_AUTO make(&image, 4, 1); }
    WA::WAPAGE_AUTO holder(&image);
    holder.SetPage(3, 1);
    WA::WAPAGEHEADER* three = holder.operator->();
    {
        FaultScope fault(QORN_FAULT_BLOCK_LOCK, 1);
        EXPECT_THROW(holder.SetPage(4, 1), wabadparams);
    }
    EXPECT_EQ(holder.operator->(), nullptr) << "a failed lock leaves the holder empty";
    EXPECT_EQ(QornTest_LockCount(three), 0u);
    holder.SetPage(4, 1);
    EXPECT_NE(holder.operator->(), nullptr);
}

TEST_F(PageHolder, LockingConstructorPassesTheRefusalOn) {
    WA image(WA_TYPE_GRAY, 100, 2000, nullptr);  // 7 bands of 316 rows
    EXPECT_THROW(WA::WAPAGE_AUTO(&image, 7, 0), wabadparams);
    WA::WAPAGE_AUTO holder(&image, 3, 0);
    EXPECT_EQ(QornTest_LockCount(holder.operator->()), 1u);
}

TEST_F(PageHolder, EmptyHolderUnlocksNothing) {
    WA image(WA_TYPE_GRAY, 100, 2000, nullptr);  // 7 bands of 316 rows
    WA::WAPAGE_AUTO other(&image, 0, 0);
    { WA::WAPAGE_AUTO empty(&image); }
    EXPECT_EQ(QornTest_LockCount(other.operator->()), 1u);
}

}  // namespace
