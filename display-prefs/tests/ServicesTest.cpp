// Start-up references, the unload hook, the lazy PCD service and pool frees.
#include "DriverFixture.h"

namespace {

using fakes::DxeService;

// Construct is left to each test, because some have to arrange a failure first or call
// ConstructServices with arguments of their own.
class ServicesTest : public DriverTest {};

TEST_F(ServicesTest, RecordsTablesLocatesProtocolsAndHooksUnload) {
  Construct();
  EXPECT_EQ(gImageHandle, platform.ImageHandle());
  EXPECT_EQ(gST, platform.SystemTable());
  EXPECT_EQ(gBS, &platform.BootServices());
  EXPECT_EQ(gRT, &platform.RuntimeServices());
  EXPECT_NE(mDevicePathLibDevicePathUtilities, nullptr);
  EXPECT_EQ(HiiStringService, &platform.Hii().strings);
  EXPECT_EQ(HiiDatabaseService, &platform.Hii().database);
  EXPECT_EQ(HiiRoutingService, &platform.Hii().routing);
  EXPECT_EQ(HiiFontService, nullptr) << "optional, and absent here";
  EXPECT_EQ(HiiImageService, nullptr);
  EXPECT_EQ(platform.LoadedImage().Unload, &DriverUnload);
  EXPECT_EQ(mPcd, nullptr) << "located on first use only";
  // The absent font and image services must not raise an assertion, unlike the required ones.
  EXPECT_EQ(Console(), "");
}

TEST_F(ServicesTest, PcdServiceIsLocatedOnce) {
  Construct();
  // Construct makes lookups of its own, so only the difference counts. The second call is answered
  // from mPcd.
  unsigned before = platform.Calls(DxeService::LocateProtocol);
  EXPECT_EQ(PcdServiceGet(), &platform.Pcd().protocol);
  EXPECT_EQ(PcdServiceGet(), &platform.Pcd().protocol);
  EXPECT_EQ(platform.Calls(DxeService::LocateProtocol), before + 1);
}

TEST_F(ServicesTest, PoolFreeRefusedIsAStatusAssertion) {
  Construct();
  void *block = PoolAllocZero(10);
  platform.FailNth(DxeService::FreePool, 1, EFI_INVALID_PARAMETER);
  // releaseHalt is not set here, so the failed assertion surfaces as the Halted exception instead
  // of letting the code run on.
  EXPECT_THROW(PoolFree(block), fakes::Halted);
  EXPECT_NE(Console().find("ASSERT_EFI_ERROR (Status = Invalid Parameter)"), std::string::npos);
  // The refused call left the block allocated, so this one really releases it.
  PoolFree(block);
}

TEST_F(ServicesTest, AllocationFailureGivesNull) {
  Construct();
  platform.FailNth(DxeService::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(PoolAlloc(8), nullptr);
  void *zeroed = PoolAllocZero(8);
  ASSERT_NE(zeroed, nullptr) << "the next call succeeds";
  EXPECT_EQ(memcmp(zeroed, "\0\0\0\0\0\0\0\0", 8), 0);
  PoolFree(zeroed);
}

TEST_F(ServicesTest, MissingRequiredReferencesAreAssertions) {
  struct Case {
    const char *what;
    std::function<void(fakes::FakeDxePlatform &)> breakIt;
    const char *report;
  };
  // An empty breakIt marks the case that passes a null table; the others pass a table with one
  // pointer cleared.
  const Case cases[] = {
      {"system table", nullptr, "): gST != ((void *) 0)\r\n"},
      {"boot services", [](auto &p) { p.SystemTable()->BootServices = nullptr; },
       "): gBS != ((void *) 0)\r\n"},
      {"runtime services", [](auto &p) { p.SystemTable()->RuntimeServices = nullptr; },
       "): gRT != ((void *) 0)\r\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Every case gets its own platform, because breakIt damages the system table and the fixture's
    // must stay whole.
    fakes::FakeDxePlatform other;
    if (c.breakIt) c.breakIt(other);
    // Without this, a report from an earlier case could satisfy the search below.
    cpu.console.clear();
    // Lets ConstructServices continue past the assertion, so that its error status can be checked
    // as well.
    cpu.releaseHalt = true;
    EFI_SYSTEM_TABLE *table = c.breakIt ? other.SystemTable() : nullptr;
    EXPECT_TRUE(EFI_ERROR(ConstructServices(other.ImageHandle(), table)));
    EXPECT_NE(Console().find(c.report), std::string::npos) << Console();
  }
  // The globals may still refer to the platforms of the loop, which no longer exist.
  ResetDriverState();
}

TEST_F(ServicesTest, NullImageHandleIsAnAssertion) {
  EXPECT_THROW(ConstructServices(nullptr, platform.SystemTable()), fakes::Halted);
  EXPECT_NE(Console().find("): gImageHandle != ((void *) 0)\r\n"), std::string::npos);
}

class NoDevicePathUtilities : public DriverTest {
 protected:
  NoDevicePathUtilities() : DriverTest(Options()) {}
  // Static, because it is called for the base class argument, before the object itself exists.
  static fakes::DxePlatformOptions Options() {
    fakes::DxePlatformOptions o;
    o.devicePathUtilities = false;
    return o;
  }
};

TEST_F(NoDevicePathUtilities, IsAStatusAssertionANullAssertionAndTheStatusAgain) {
  cpu.releaseHalt = true;
  EXPECT_EQ(ConstructServices(platform.ImageHandle(), platform.SystemTable()), EFI_NOT_FOUND);
  const std::string console = Console();
  size_t first = console.find("ASSERT_EFI_ERROR (Status = Not Found)");
  size_t null = console.find("): mDevicePathLibDevicePathUtilities != ((void *) 0)\r\n");
  // Searching from the end finds the last report. Together with the first one it brackets the null
  // assertion, which proves that the status is reported twice, once on each side.
  size_t again = console.rfind("ASSERT_EFI_ERROR (Status = Not Found)");
  ASSERT_NE(first, std::string::npos) << console;
  ASSERT_NE(null, std::string::npos) << console;
  EXPECT_LT(first, null);
  EXPECT_LT(null, again);
  EXPECT_EQ(HiiStringService, nullptr) << "nothing after the failed step";
}

class OptionalHiiPresent : public DriverTest {
 protected:
  OptionalHiiPresent() : DriverTest(Options()) {}
  static fakes::DxePlatformOptions Options() {
    fakes::DxePlatformOptions o;
    // Both are off by default, as the plain fixture shows by finding neither.
    o.hiiFont = o.hiiImage = true;
    return o;
  }
};

TEST_F(OptionalHiiPresent, FontAndImageServicesAreRecorded) {
  Construct();
  EXPECT_NE(HiiFontService, nullptr);
  EXPECT_NE(HiiImageService, nullptr);
}

class NoHiiRouting : public DriverTest {
 protected:
  NoHiiRouting() : DriverTest(Options()) {}
  static fakes::DxePlatformOptions Options() {
    fakes::DxePlatformOptions o;
    o.hiiRouting = false;
    return o;
  }
};

TEST_F(NoHiiRouting, IsAStatusAssertion) {
  // Routing is a required service, so start-up stops at its lookup, and no variable has been
  // written by then.
  EXPECT_THROW(Start(), fakes::Halted);
  EXPECT_NE(Console().find("ASSERT_EFI_ERROR (Status = Not Found)"), std::string::npos);
  EXPECT_EQ(platform.VariableCount(), 0u);
}

class NoPcdService : public DriverTest {
 protected:
  NoPcdService() : DriverTest(Options()) {}
  static fakes::DxePlatformOptions Options() {
    fakes::DxePlatformOptions o;
    o.pcd = false;
    return o;
  }
};

TEST_F(NoPcdService, FirstUseIsAStatusAssertionThenTheNullAssertion) {
  // Construct succeeds without the PCD service because it does not look for it; the failure
  // appears only at first use.
  Construct();
  cpu.releaseHalt = true;
  EXPECT_EQ(PcdServiceGet(), nullptr);
  EXPECT_NE(Console().find("ASSERT_EFI_ERROR (Status = Not Found)"), std::string::npos);
  EXPECT_NE(Console().find("): mPcd != ((void *) 0)\r\n"), std::string::npos);
}

TEST_F(NoPcdService, DriverStartsWithoutAStoredPreference) {
  // The empty console shows that start-up does not ask for the PCD service when no preference is
  // stored, since asking would raise the assertions of the test above.
  EXPECT_EQ(Start(), EFI_SUCCESS);
  EXPECT_EQ(Console(), "");
}

}  // namespace
