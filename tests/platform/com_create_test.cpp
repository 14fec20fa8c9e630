// The per-user class registry and CoCreateInstance against tiny server libraries built for
// these tests (com_test_plugin.c, com_test_no_entry.c).
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <set>

#include "com_test_plugin.h"
#include "platform/com.h"
#include "platform/dynamic_library.h"
#include "support/file_util.h"
#include "support/temp_env.h"

namespace {

// {0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}: a class nobody makes.
constexpr GUID kOtherClass = {0x0F1E2D3C, 0x4B5A, 0x6978,
                              {0x87, 0x96, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1, 0xF0}};

// Runs registration and object creation end to end: a class identifier leads to a text file under
// the user's data folder, that file to a library, and the library to a factory and an object. The
// fixture gives each test its own environment and one CoInitialize call, which creation depends
// on. Tests register through the API or write the entry file directly when they need content that
// registration would refuse. The plug-in's counters show whether objects and factory references
// were released, and failure cases check both the code and the cleared out pointer.
class ComCreateTest : public testsupport::TempEnvTest {
 protected:
  void SetUp() override {
    // The base class goes first here and last in TearDown, so the temporary environment surrounds
    // the whole initialised period.
    TempEnvTest::SetUp();
    ASSERT_EQ(platform::CoInitialize(), S_OK);
  }
  void TearDown() override {
    platform::CoUninitialize();
    TempEnvTest::TearDown();
  }

  // Builds the path from its parts instead of asking InprocServerEntryPath, so it can check that
  // function and also place hand-written entries.
  std::string EntryFile(const GUID& clsid) const {
    return DataHome() + "/com/CLSID/" + platform::GuidToString(clsid) + "/InprocServer32";
  }

  // Calls CoCreateInstance with an out pointer that holds garbage first.
  HRESULT Create(const GUID& clsid, const IID& iid, void** out,
                 DWORD context = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER) {
    // Many tests start with a null object, which would hide a failure path that never writes to
    // it. With this address in place, a null afterwards proves that CoCreateInstance cleared it.
    static int garbage;
    *out = &garbage;
    return platform::CoCreateInstance(clsid, nullptr, context, iid, out);
  }

  // The plug-in's own counters; the library is the one CoCreateInstance loaded.
  int PluginCount(const char* name) {
    // Opening a path that is already loaded gives the same library instance, so these are the live
    // counters and not those of a second copy.
    platform::DynamicLibrary plugin = platform::DynamicLibrary::Open(COM_TEST_PLUGIN_PATH);
    auto count = plugin.Function<PFN_ComTestCount>(name);
    // The value for a missing counter function is far from the 0 or 1 that tests expect, so it
    // cannot pass for a real count.
    return count != nullptr ? count() : -1000;
  }
};

TEST_F(ComCreateTest, RegisterWritesTheLibraryPathIntoTheUsersEntryAndUnregisterRemovesIt) {
  ASSERT_EQ(platform::RegisterInprocServer(CLSID_ComTestThing, COM_TEST_PLUGIN_PATH), S_OK);
  EXPECT_EQ(platform::InprocServerEntryPath(CLSID_ComTestThing), EntryFile(CLSID_ComTestThing));
  // The file ends its path with a newline, but RegisteredInprocServer returns the path without it.
  EXPECT_EQ(testsupport::ReadFileBytes(EntryFile(CLSID_ComTestThing)),
            std::string(COM_TEST_PLUGIN_PATH) + "\n");
  EXPECT_EQ(platform::RegisteredInprocServer(CLSID_ComTestThing), COM_TEST_PLUGIN_PATH);

  // Registering again replaces the path.
  ASSERT_EQ(platform::RegisterInprocServer(CLSID_ComTestThing, "/elsewhere/thing.dll"), S_OK);
  EXPECT_EQ(platform::RegisteredInprocServer(CLSID_ComTestThing), "/elsewhere/thing.dll");

  ASSERT_EQ(platform::UnregisterInprocServer(CLSID_ComTestThing), S_OK);
  EXPECT_FALSE(testsupport::PathExists(EntryFile(CLSID_ComTestThing)));
  // The folder of the class must go along with the file, or empty class folders would pile up.
  EXPECT_FALSE(testsupport::PathExists(DataHome() + "/com/CLSID/" +
                                       platform::GuidToString(CLSID_ComTestThing)));
  EXPECT_FALSE(platform::RegisteredInprocServer(CLSID_ComTestThing).has_value());
  EXPECT_EQ(platform::UnregisterInprocServer(CLSID_ComTestThing), S_OK);  // nothing left: fine
}

// A relative path would mean different files from different current folders. A newline would cut
// the path short: "/a\n/b.dll" would be read back as "/a", because only the first line counts.
TEST_F(ComCreateTest, RegisterRefusesPathsThatCannotStandOnTheFirstLine) {
  EXPECT_EQ(platform::RegisterInprocServer(CLSID_ComTestThing, "thing.dll"), E_INVALIDARG);
  EXPECT_EQ(platform::RegisterInprocServer(CLSID_ComTestThing, ""), E_INVALIDARG);
  EXPECT_EQ(platform::RegisterInprocServer(CLSID_ComTestThing, "/a\n/b.dll"), E_INVALIDARG);
  EXPECT_FALSE(testsupport::PathExists(EntryFile(CLSID_ComTestThing)));
}

TEST_F(ComCreateTest, TheRegistryFollowsHomeWhenXdgDataHomeIsUnset) {
  unsetenv("XDG_DATA_HOME");
  ASSERT_EQ(platform::RegisterInprocServer(CLSID_ComTestThing, COM_TEST_PLUGIN_PATH), S_OK);
  EXPECT_TRUE(testsupport::PathExists(Home() + "/.local/share/com/CLSID/" +
                                      platform::GuidToString(CLSID_ComTestThing) +
                                      "/InprocServer32"));
  void* object = nullptr;
  EXPECT_EQ(Create(CLSID_ComTestThing, IID_IComTestThing, &object), S_OK);
  // Takes over the reference from Create, so the variable can be overwritten below while the
  // object is still released at the end.
  platform::ComRef<IComTestThing> thing(static_cast<IComTestThing*>(object));

  // With both variables gone there is no place for an entry. Registration reports that as a
  // failure, while creation treats the class as simply not registered.
  unsetenv("HOME");
  EXPECT_FALSE(platform::InprocServerEntryPath(CLSID_ComTestThing).has_value());
  EXPECT_EQ(platform::RegisterInprocServer(CLSID_ComTestThing, COM_TEST_PLUGIN_PATH),
            SELFREG_E_CLASS);
  EXPECT_EQ(Create(CLSID_ComTestThing, IID_IComTestThing, &object), REGDB_E_CLASSNOTREG);
}

TEST_F(ComCreateTest, CreatesAWorkingObjectAndReleasesTheFactory) {
  ASSERT_EQ(platform::RegisterInprocServer(CLSID_ComTestThing, COM_TEST_PLUGIN_PATH), S_OK);
  void* object = nullptr;
  ASSERT_EQ(Create(CLSID_ComTestThing, IID_IComTestThing, &object), S_OK);
  ASSERT_NE(object, nullptr);
  {
    platform::ComRef<IComTestThing> thing(static_cast<IComTestThing*>(object));
    int32_t sum = 0;
    // The interface is called in the C manner, through the function table, so the object has to be
    // passed explicitly as the first argument.
    EXPECT_EQ(thing.get()->lpVtbl->Add(thing.get(), 40, 2, &sum), S_OK);
    EXPECT_EQ(sum, 42);
    EXPECT_EQ(PluginCount(COM_TEST_LIVE_OBJECTS), 1);
    // The factory is needed only while the object is being made; a reference left here, with the
    // object still alive, would be a leak in CoCreateInstance.
    EXPECT_EQ(PluginCount(COM_TEST_FACTORY_REFERENCES), 0);

    // Moving hands the one reference on; only the last holder releases it.
    platform::ComRef<IComTestThing> moved(std::move(thing));
    EXPECT_FALSE(thing);
    EXPECT_EQ(PluginCount(COM_TEST_LIVE_OBJECTS), 1);
  }
  // Both holders have left the scope, yet the object is released once, because the one moved from
  // was empty.
  EXPECT_EQ(PluginCount(COM_TEST_LIVE_OBJECTS), 0);
}

TEST_F(ComCreateTest, IUnknownIsAlwaysAvailable) {
  ASSERT_EQ(platform::RegisterInprocServer(CLSID_ComTestThing, COM_TEST_PLUGIN_PATH), S_OK);
  void* object = nullptr;
  // The handler flag is enough by itself; the server flag need not be set with it.
  ASSERT_EQ(Create(CLSID_ComTestThing, IID_IUnknown, &object, CLSCTX_INPROC_HANDLER), S_OK);
  platform::ComRef<IUnknown> unknown(static_cast<IUnknown*>(object));
  EXPECT_EQ(PluginCount(COM_TEST_LIVE_OBJECTS), 1);
  // Releases at once instead of at the end of the test, so the counter can be checked afterwards.
  unknown.Reset();
  EXPECT_EQ(PluginCount(COM_TEST_LIVE_OBJECTS), 0);
}

// Every way creation can fail leaves *out null and says which step failed.
TEST_F(ComCreateTest, EachFailureGivesItsOwnCodeAndANullObject) {
  const std::string text_file = PathIn("not-a-library.dll");
  testsupport::WriteFileBytes(text_file, "MZ this is no shared object\n");

  struct Case {
    const char* name;
    const char* entry;  // content of the class's registry file; null: no entry
    GUID clsid;
    IID iid;
    DWORD context;
    HRESULT expected;
  };
  // The table below keeps only pointers into these strings, so they must live as long as it does.
  const std::string plugin_entry = std::string(COM_TEST_PLUGIN_PATH) + "\n";
  const std::string missing_entry = PathIn("missing.dll") + "\n";
  const std::string text_entry = text_file + "\n";
  const std::string no_entry_point = std::string(COM_TEST_NO_ENTRY_PATH) + "\n";
  const DWORD inproc = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
  // The rows run from the registry lookup through loading the library and finding its entry point
  // to the class and the interface, so each group gets one step further before it fails.
  const Case cases[] = {
      {"no registry entry", nullptr, CLSID_ComTestThing, IID_IComTestThing, inproc,
       REGDB_E_CLASSNOTREG},
      {"empty entry", "", CLSID_ComTestThing, IID_IComTestThing, inproc, REGDB_E_CLASSNOTREG},
      {"relative path", "com_test_plugin.so\n", CLSID_ComTestThing, IID_IComTestThing, inproc,
       REGDB_E_CLASSNOTREG},
      {"no in-process context", plugin_entry.c_str(), CLSID_ComTestThing, IID_IComTestThing,
       0x4 /* local server */, REGDB_E_CLASSNOTREG},
      {"library file missing", missing_entry.c_str(), CLSID_ComTestThing, IID_IComTestThing,
       inproc, CO_E_DLLNOTFOUND},
      {"file is no library", text_entry.c_str(), CLSID_ComTestThing, IID_IComTestThing, inproc,
       CO_E_DLLNOTFOUND},
      {"no DllGetClassObject", no_entry_point.c_str(), CLSID_ComTestThing, IID_IComTestThing,
       inproc, CO_E_ERRORINDLL},
      {"library does not make the class", plugin_entry.c_str(), kOtherClass, IID_IComTestThing,
       inproc, CLASS_E_CLASSNOTAVAILABLE},
      {"no such interface", plugin_entry.c_str(), CLSID_ComTestThing, kOtherClass, inproc,
       E_NOINTERFACE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes what the previous row left behind; without this, a row with a null entry would find
    // the old one.
    platform::UnregisterInprocServer(c.clsid);
    if (c.entry != nullptr) testsupport::WriteFileBytes(EntryFile(c.clsid), c.entry);
    void* object = nullptr;
    EXPECT_EQ(Create(c.clsid, c.iid, &object, c.context), c.expected);
    EXPECT_EQ(object, nullptr);
  }
  // The last row gets as far as a working library before the interface is refused, so a
  // half-finished creation must also give back its object and its factory.
  EXPECT_EQ(PluginCount(COM_TEST_LIVE_OBJECTS), 0);
  EXPECT_EQ(PluginCount(COM_TEST_FACTORY_REFERENCES), 0);

  const std::set<HRESULT> distinct = {REGDB_E_CLASSNOTREG, CO_E_DLLNOTFOUND, CO_E_ERRORINDLL,
                                      CLASS_E_CLASSNOTAVAILABLE, E_NOINTERFACE};
  // A set drops duplicates, so a size of 5 proves that no two of the codes are equal and a caller
  // can tell the failures apart.
  EXPECT_EQ(distinct.size(), 5u);
  for (HRESULT code : distinct) EXPECT_TRUE(FAILED(code));
}

// The carriage return must be cut off with the newline. Left on the path, it would name a file
// that does not exist, and creation would end in CO_E_DLLNOTFOUND.
TEST_F(ComCreateTest, AnEntryWrittenWithCrLfStillWorks) {
  testsupport::WriteFileBytes(EntryFile(CLSID_ComTestThing),
                              std::string(COM_TEST_PLUGIN_PATH) + "\r\nignored second line\n");
  void* object = nullptr;
  ASSERT_EQ(Create(CLSID_ComTestThing, IID_IComTestThing, &object), S_OK);
  platform::ComRef<IComTestThing> thing(static_cast<IComTestThing*>(object));
}

// Code of a registered library runs as the caller, so a file that another account can change is
// never loaded; the same copy loads once it is the caller's alone again.
TEST_F(ComCreateTest, LibraryOthersCanChangeIsRefused) {
  const std::string copy = PathIn("lib/thing.dll");
  std::filesystem::create_directories(PathIn("lib"));
  // Works on a copy, because the modes and owner change below and other tests load the built
  // plug-in.
  std::filesystem::copy_file(COM_TEST_PLUGIN_PATH, copy);
  ASSERT_EQ(platform::RegisterInprocServer(CLSID_ComTestThing, copy), S_OK);

  struct Case {
    const char* name;
    mode_t mode;
    bool other_owner;
  };
  const Case refused[] = {
      {"group-writable", 0775, false},
      {"world-writable", 0757, false},
      {"owned by another account", 0755, true},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    // Giving a file to another account takes root rights. Without them just this row is left out,
    // with a notice, and the others still count.
    if (c.other_owner && ::geteuid() != 0) {
      std::cout << "[  SKIPPED ] " << c.name << ": chown needs root\n";
      continue;
    }
    ASSERT_EQ(::chmod(copy.c_str(), c.mode), 0);
    // For the rows that do not change the owner this sets the caller's own account, so the mode is
    // the sole reason for the refusal.
    ASSERT_EQ(::chown(copy.c_str(), c.other_owner ? 65534 : ::geteuid(), ::getegid()), 0);
    void* object = nullptr;
    EXPECT_EQ(Create(CLSID_ComTestThing, IID_IComTestThing, &object), E_ACCESSDENIED);
    EXPECT_EQ(object, nullptr);
  }

  // Reached through a link, the file it names is what counts.
  const std::string link = PathIn("lib/link.dll");
  std::filesystem::create_symlink(copy, link);
  ASSERT_EQ(platform::RegisterInprocServer(CLSID_ComTestThing, link), S_OK);
  // The last row above may have left the copy with another owner. Taking it back leaves the 0666
  // mode as the one thing to refuse.
  ASSERT_EQ(::chown(copy.c_str(), ::geteuid(), ::getegid()), 0);
  ASSERT_EQ(::chmod(copy.c_str(), 0666), 0);
  void* object = nullptr;
  EXPECT_EQ(Create(CLSID_ComTestThing, IID_IComTestThing, &object), E_ACCESSDENIED);

  ASSERT_EQ(::chmod(copy.c_str(), 0755), 0);
  // The registration still names the link and only the mode has changed, so this success ties the
  // refusal before it to the permissions.
  ASSERT_EQ(Create(CLSID_ComTestThing, IID_IComTestThing, &object), S_OK);
  platform::ComRef<IComTestThing> thing(static_cast<IComTestThing*>(object));
  int32_t sum = 0;
  EXPECT_EQ(thing.get()->lpVtbl->Add(thing.get(), 2, 3, &sum), S_OK);
  EXPECT_EQ(sum, 5);
}

// A library that others could swap through its folder is refused like one they could change;
// a trusted one is loaded by its real name, so it finds what lies beside it.
TEST_F(ComCreateTest, LibraryInAFolderOthersCanWriteIsRefused) {
  const std::string folder = PathIn("shared lib");
  std::filesystem::create_directories(folder);
  const std::string copy = folder + "/thing.dll";
  std::filesystem::copy_file(COM_TEST_PLUGIN_PATH, copy);
  // The file's own mode would pass, so the result depends on the folder alone.
  ASSERT_EQ(::chmod(copy.c_str(), 0755), 0);

  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  platform::DynamicLibrary open_folder = platform::DynamicLibrary::OpenTrusted(copy);
  // Tells a refusal apart from an ordinary loading failure, which would also leave the library
  // closed.
  EXPECT_TRUE(open_folder.Untrusted());
  EXPECT_FALSE(open_folder.IsOpen());

  ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);  // sticky: others cannot replace this file
  platform::DynamicLibrary sticky = platform::DynamicLibrary::OpenTrusted(copy);
  ASSERT_TRUE(sticky.IsOpen()) << sticky.Error();

  Dl_info info{};
  // dladdr reports the file name under which the loader holds the library, and that has to be the
  // path with its links resolved.
  ASSERT_NE(dladdr(sticky.Symbol("DllGetClassObject"), &info), 0);
  EXPECT_EQ(std::string(info.dli_fname), std::filesystem::canonical(copy).string());
}

TEST_F(ComCreateTest, CreationNeedsCoInitializeOnTheThread) {
  ASSERT_EQ(platform::RegisterInprocServer(CLSID_ComTestThing, COM_TEST_PLUGIN_PATH), S_OK);
  // A repeated call returns S_FALSE but still counts, so two CoUninitialize calls are needed to
  // bring the thread from 2 back to 0.
  EXPECT_EQ(platform::CoInitialize(), S_FALSE);  // already initialised by SetUp
  platform::CoUninitialize();
  platform::CoUninitialize();

  void* object = nullptr;
  EXPECT_EQ(Create(CLSID_ComTestThing, IID_IComTestThing, &object), CO_E_NOTINITIALIZED);
  EXPECT_EQ(object, nullptr);
  platform::CoUninitialize();  // one too many: ignored

  // A non-null argument is refused and must not count as an initialisation.
  int reserved = 0;
  EXPECT_EQ(platform::CoInitialize(&reserved), E_INVALIDARG);
  EXPECT_EQ(platform::CoInitialize(), S_OK);  // balanced again for TearDown
  // Calls the function directly, since Create writes through the out pointer first. The thread is
  // initialised again by now, so the null pointer is what gets reported.
  EXPECT_EQ(platform::CoCreateInstance(CLSID_ComTestThing, nullptr, CLSCTX_INPROC_SERVER,
                                       IID_IComTestThing, nullptr),
            E_POINTER);
}

}  // namespace
