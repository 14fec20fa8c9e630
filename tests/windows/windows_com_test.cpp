// The system's class registry and CoCreateInstance, through platform/com.h.
#include <gtest/gtest.h>

#include "platform/com.h"

namespace {

// A class nobody registers: {0D5E7F3A-1C2B-4D6E-9F80-A1B2C3D4E5F6}.
constexpr GUID kTestClass = {0x0D5E7F3A, 0x1C2B, 0x4D6E, {0x9F, 0x80, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6}};

class ComTest : public testing::Test {
 protected:
  // SUCCEEDED is used instead of a comparison with S_OK because S_FALSE is a success code too.
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(platform::CoInitialize())); }
  // Runs even when a failed ASSERT ended the test early, so an entry made by one test cannot
  // change the result of the next.
  void TearDown() override {
    (void)platform::UnregisterInprocServer(kTestClass);
    platform::CoUninitialize();
  }
};

TEST_F(ComTest, RegistrationIsAnEntryOfTheClassesRoot) {
  EXPECT_EQ(platform::InprocServerEntryPath(kTestClass),
            "HKEY_CLASSES_ROOT\\CLSID\\{0D5E7F3A-1C2B-4D6E-9F80-A1B2C3D4E5F6}"
            "\\InprocServer32");
  // A relative path is refused, and the lookup that follows shows the refused call stored no
  // entry.
  EXPECT_EQ(platform::RegisterInprocServer(kTestClass, "relative\\x.dll"), E_INVALIDARG);
  EXPECT_EQ(platform::RegisteredInprocServer(kTestClass), std::nullopt);
  // Registering stores the path without needing the file to exist.
  ASSERT_EQ(platform::RegisterInprocServer(kTestClass, "C:\\nowhere\\missing.dll"), S_OK);
  EXPECT_EQ(platform::RegisteredInprocServer(kTestClass), "C:\\nowhere\\missing.dll");
  ASSERT_EQ(platform::UnregisterInprocServer(kTestClass), S_OK);
  EXPECT_EQ(platform::RegisteredInprocServer(kTestClass), std::nullopt);
  EXPECT_EQ(platform::UnregisterInprocServer(kTestClass), S_OK);  // nothing there is fine
}

TEST_F(ComTest, AClassThatCannotBeMadeLeavesNoObject) {
  struct Case {
    const char* what;
    const char* library;  // null: not registered
  } cases[] = {{"not registered", nullptr}, {"missing library", "C:\\nowhere\\missing.dll"}};
  // The order matters: the second case leaves its entry in place until TearDown, so the
  // unregistered case has to run first.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.library != nullptr) {
      ASSERT_EQ(platform::RegisterInprocServer(kTestClass, c.library), S_OK);
    }
    // Starts non-null, so the null check below proves that the failed call cleared it.
    void* object = reinterpret_cast<void*>(1);
    const HRESULT result = platform::CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER,
                                                      IID_IUnknown, &object);
    EXPECT_TRUE(FAILED(result));
    // Only the unregistered case pins the exact code; for a missing library, any failure code
    // passes.
    if (c.library == nullptr) {
      EXPECT_EQ(result, REGDB_E_CLASSNOTREG);
    }
    EXPECT_EQ(object, nullptr);
  }
}

}  // namespace
