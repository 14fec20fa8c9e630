// The text form of GUIDs, which names the registry folders of classes.
#include <gtest/gtest.h>

#include "platform/com.h"

namespace {

constexpr GUID kRecorderClass = {0x8320BDC5, 0x9097, 0x4353,
                                 {0xA7, 0x3C, 0x66, 0x97, 0xF1, 0x1D, 0x4C, 0xAB}};

TEST(ComGuid, WritesBracedUpperCaseHexWithLeadingZeros) {
  EXPECT_EQ(platform::GuidToString(kRecorderClass), "{8320BDC5-9097-4353-A73C-6697F11D4CAB}");
  EXPECT_EQ(platform::GuidToString(IID_IClassFactory), "{00000001-0000-0000-C000-000000000046}");
  EXPECT_EQ(platform::GuidToString(GUID{}), "{00000000-0000-0000-0000-000000000000}");
}

TEST(ComGuid, ParsesEitherCaseBackToTheSameGuid) {
  for (const char* text : {"{8320BDC5-9097-4353-A73C-6697F11D4CAB}",
                           "{8320bdc5-9097-4353-a73c-6697f11d4cab}"}) {
    SCOPED_TRACE(text);
    std::optional<GUID> parsed = platform::ParseGuid(text);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_TRUE(*parsed == kRecorderClass);
  }
  const GUID all_ones = {0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
  EXPECT_TRUE(platform::ParseGuid(platform::GuidToString(all_ones)) == all_ones);
}

TEST(ComGuid, RejectsEveryOtherText) {
  for (const char* text : {
           "",
           "8320BDC5-9097-4353-A73C-6697F11D4CAB",      // no braces
           "{8320BDC5-9097-4353-A73C-6697F11D4CAB",     // one brace
           "{8320BDC5-9097-4353-A73C-6697F11D4CA}",     // a digit short
           "{8320BDC5-9097-4353-A73C-6697F11D4CABB}",   // a digit too many
           "{8320BDC59-097-4353-A73C-6697F11D4CAB}",    // dash moved
           "{8320BDC5-9097-4353-A73C6-697F11D4CAB}",    // dash moved in the last group
           "{8320BDC5 9097 4353 A73C 6697F11D4CAB}",    // spaces for dashes
           "{8320BDC5-9097-4353-A73C-6697F11D4CAG}",    // not hex
           "{+320BDC5-9097-4353-A73C-6697F11D4CAB}",    // sign
           " {8320BDC5-9097-4353-A73C-6697F11D4CAB}",   // leading space
       }) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(platform::ParseGuid(text).has_value());
  }
}

}  // namespace
