/*
 * Checks an image's padded row size and a held page's share count.
 */
#include "checked.h"
#include "peer.h"
using Smoke = Checked;
TEST_F(Smoke, Builds) {
    WA image(WA_TYPE_1, 2480, 3508, nullptr);
    // 2480 one-bit pixels need 310 bytes, padded to 312.
    EXPECT_EQ(image.GetBPLine(), 312);
    WA::WAPAGE_AUTO holder(&image, 3, 1);
    EXPECT_EQ(holder->shareCount, 1u);
}
