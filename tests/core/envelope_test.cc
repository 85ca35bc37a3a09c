#include "core/envelope.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace vorlix {
namespace {

// Places are kept in 8 bytes while they fit in 32 bits; the first one
// that does not turns every place kept so far into a wide one, and they
// still give the same recipients.
TEST(RecipientList, APlaceBeyondFourGiBWidensThePlacesBefore) {
    RecipientList list;
    list.reserve(2);
    list.adopt(platform::FileBytes() = std::string("alice bob carol"));
    list.add_place(0, 5);
    list.add_place(6, 3);
    list.add_place(10, std::size_t{UINT32_MAX});  // runs past 32 bits: to the buffer's end
    list.add_place(6, 0);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0], "alice");
    EXPECT_EQ(list[1], "bob");
    EXPECT_EQ(list[2], "carol");
    EXPECT_EQ(list[3], "");
    list.push_back("dave");
    EXPECT_EQ(list.back(), "dave");
    EXPECT_EQ(list[0], "alice");
}

}  // namespace
}  // namespace vorlix
