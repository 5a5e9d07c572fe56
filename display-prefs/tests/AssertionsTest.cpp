// Every assertion the driver states, reached through the entry, the unload,
// the graphics notification or the routine's real caller wherever one can
// reach it, and compared byte for byte with the report line: source file,
// line of the check, and its text. Checks with constant arguments only (the
// "x-UEFI" side of the language comparison and its length) cannot fail.
#include <functional>

#include "DriverFixture.h"
#include "display-prefs/FormPackages.h"
#include "display-prefs/FormUpdate.h"
#include "display-prefs/HiiStrings.h"
#include "display-prefs/OpCodeBuilder.h"
#include "display-prefs/PackageList.h"
#include "support/tests/ConsoleFixture.h"

namespace {

using fakes::DxeService;
using fakes::FakeDxePlatform;

// The snippet is the source text by which the line number is found, and text is the condition as
// the report spells it, with macros expanded: "mGopModes != NULL" is reported as "mGopModes !=
// ((void *) 0)". Where the same check occurs more than once in a file, after names text that
// stands before the wanted one.
std::string Report(const std::string &file, const std::string &snippet, const std::string &text,
                   const std::string &after = "") {
  return supporttest::ReportOf("display-prefs/" + file, snippet, text, after);
}

// ASSERT_EFI_ERROR: the message, then the report of the status check.
std::string StatusReport(const std::string &status, const std::string &file,
                         const std::string &after = "") {
  // A failed status check prints two things, the decoded status and then the ordinary assertion
  // report, so the expected string joins both. The leading line break belongs to the message.
  return "\r\nASSERT_EFI_ERROR (Status = " + status + ")\r\n" +
         Report(file, "ASSERT_EFI_ERROR(Status);", "!(((INTN)(RETURN_STATUS)(Status)) < 0)",
                after);
}

// ExecutePlatformConfig has three identical status checks, so the text of the preceding setter
// call selects the line: "PcdConsoleHeight, Record.Height" leads to the second. The status is
// fixed because the cases using this helper inject Invalid Parameter.
std::string PcdReport(const std::string &after) {
  return "\r\nASSERT_RETURN_ERROR (Status = Invalid Parameter)\r\n" +
         Report("PlatformConfigApply.cpp", "ASSERT_RETURN_ERROR(PcdStatus);",
                "!(((INTN)(RETURN_STATUS)(PcdStatus)) < 0)", after);
}

EFI_STATUS Boot(FakeDxePlatform &p) { return DisplayPrefsEntry(p.ImageHandle(), p.SystemTable()); }

// A full 8-byte record, which makes ReadStoredConfig report a resolution. Without it
// ExecutePlatformConfig returns before it asks for the PCD service, and the PCD checks are not
// reached.
void Store(FakeDxePlatform &p) {
  p.PutVariable(u"PlatformConfig", PlatformConfigGuid, 7, Bytes32({1024, 768}));
}

// Sets up the service references without running the entry, for the cases that call a helper
// directly with an argument the driver itself does not pass.
void Services(FakeDxePlatform &p) { ConstructServices(p.ImageHandle(), p.SystemTable()); }

// Takes a pointer to member, so one helper can switch off whichever protocol a case names and
// leave the other options at their defaults.
fakes::DxePlatformOptions Without(bool fakes::DxePlatformOptions::*member) {
  fakes::DxePlatformOptions o;
  o.*member = false;
  return o;
}

// The AllocatePool call that enlarges the options of a 52-mode device (the
// 52nd option does not fit the first 512 bytes), found on a dry run.
unsigned OptionsGrowthCall(const Modes &modes) {
  // The dry run has to make the same calls as the "options cannot grow" case: a boot without a
  // stored variable, then one device with the same modes. An extra allocation in either one would
  // shift the call number.
  ResetDriverState();
  FakeDxePlatform dry;
  Boot(dry);
  dry.AddGraphicsDevice(modes);
  // 51 options of 10 bytes take 510 of the first 512 bytes, and the 52nd would need 520. The
  // request is then the old size, the missing option and one more growth step: 512 + 10 + 512 =
  // 1034 bytes.
  const size_t growth = OPCODE_HANDLE_GROWTH + 10 + OPCODE_HANDLE_GROWTH;  // one 10-byte option
  for (size_t i = 0; i < dry.poolRequests.size(); i++) {
    // FailNth counts calls from 1 while the recorded requests are indexed from 0.
    if (dry.poolRequests[i] == growth) return (unsigned)i + 1;
  }
  ADD_FAILURE() << "no enlargement of " << growth << " bytes";
  return 0;
}

class AssertionsTest : public DriverTest {};

TEST_F(AssertionsTest, EveryReportNamesItsFileLineAndTextExactly) {
  struct Case {
    const char *what;
    fakes::DxePlatformOptions options;
    // Once released, the code runs on past a failed check, so one case can expect several reports
    // in a row. Missing device-path utilities give three: the failed lookup, the null pointer, and
    // the next failed lookup.
    bool release;  // a debugger lets the report return
    std::function<void(FakeDxePlatform &)> act;
    std::string console;
  };
  Modes many;
  for (uint32_t i = 0; i < 52; i++) many.push_back({640 + i, 480});
  // Has to be found before the loop below, because the dry run resets the driver's state and boots
  // a platform of its own.
  const unsigned growthCall = OptionsGrowthCall(many);
  // The opening brace is part of the text, so that it matches the function's definition and not a
  // call of it.
  const std::string dpu = "LocateDevicePathUtilities(void) {";
  const Case cases[] = {
      // Entry, boot-time application, unload and the graphics notification.
      {"signal", {}, false,
       [](auto &p) {
         p.FailNth(DxeService::SignalEvent, 1, EFI_INVALID_PARAMETER);
         Boot(p);
       },
       StatusReport("Invalid Parameter", "DriverEntry.cpp")},
      {"width token", {}, false,
       [](auto &p) {
         Store(p);
         p.FailNth(DxeService::SetUint32ByToken, 1, EFI_INVALID_PARAMETER);
         Boot(p);
       },
       PcdReport("PcdConsoleWidth, Record.Width")},
      {"height token", {}, false,
       [](auto &p) {
         Store(p);
         // The height is the second 32-bit write. The origin goes through the 8-bit setter, which
         // has its own count, so its case fails call 1 again.
         p.FailNth(DxeService::SetUint32ByToken, 2, EFI_INVALID_PARAMETER);
         Boot(p);
       },
       PcdReport("PcdConsoleHeight, Record.Height")},
      {"origin token", {}, false,
       [](auto &p) {
         Store(p);
         p.FailNth(DxeService::SetUint8ByToken, 1, EFI_INVALID_PARAMETER);
         Boot(p);
       },
       PcdReport("PcdConsoleResolutionOrigin,")},
      {"unload, filled without a list", {}, false,
       [](auto &p) {
         Boot(p);
         // A null event tells the unload that the notification has already run and filled the mode
         // list. No device arrived here, so the list is still null and the two globals contradict
         // each other.
         mGopEvent = nullptr;
         p.UnloadImage();
       },
       Report("DriverEntry.cpp", "ASSERT(mGopModes != NULL);", "mGopModes != ((void *) 0)")},
      {"unload, armed with a list", {}, false,
       [](auto &p) {
         Boot(p);
         // Static, because the global keeps this address after the halt has thrown out of the
         // lambda, until the state is reset.
         static ModeSize stray;
         mGopModes = &stray;
         p.UnloadImage();
       },
       Report("DriverEntry.cpp", "ASSERT(mGopModes == NULL);", "mGopModes == ((void *) 0)")},
      {"unload, package list refused", {}, false,
       [](auto &p) {
         Boot(p);
         p.FailNth(DxeService::RemovePackageList, 1, EFI_NOT_FOUND);
         p.UnloadImage();
       },
       StatusReport("Not Found", "PackageList.cpp")},
      {"notification of another event", {}, false,
       [](auto &p) {
         Boot(p);
         EFI_EVENT other = nullptr;
         // A second event with the driver's own notification function: signalling it runs the
         // function with an event other than mGopEvent.
         p.DoCreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnGraphicsOutputArrival, nullptr, &other);
         p.DoSignalEvent(other);
       },
       Report("GraphicsModes.cpp", "ASSERT(Event == mGopEvent);", "Event == mGopEvent")},
      {"notification cannot close its event", {}, false,
       [](auto &p) {
         Boot(p);
         p.FailNth(DxeService::CloseEvent, 1, EFI_INVALID_PARAMETER);
         p.AddGraphicsDevice(kThreeModes);
       },
       StatusReport("Invalid Parameter", "GraphicsModes.cpp")},
      {"options cannot grow", {}, false,
       [&](auto &p) {
         // Armed before the boot, since growthCall was counted from the platform's first
         // allocation.
         p.FailNth(DxeService::AllocatePool, growthCall, EFI_OUT_OF_RESOURCES);
         Boot(p);
         p.AddGraphicsDevice(many);
       },
       Report("OpCodeBuilder.cpp", "ASSERT(Buffer != NULL);", "Buffer != ((void *) 0)")},
      {"language past the string limit", {}, false,
       [](auto &p) {
         Boot(p);
         // One character more than the 1000000 the string functions accept. AsciiStrSize then
         // returns 0, and the check on its result fails.
         p.Hii().AddLanguage(FormPackagesHandle, std::string(1000001, 'a'));
         p.AddGraphicsDevice(kThreeModes);
       },
       Report("HiiStrings.cpp", "ASSERT(AsciiStrSize (FirstString));",
              "AsciiStrSize (FirstString)")},
      // Start-up of the service references, through the entry.
      {"image handle", {}, false, [](auto &p) { DisplayPrefsEntry(nullptr, p.SystemTable()); },
       Report("DxeServices.cpp", "ASSERT(gImageHandle != NULL);", "gImageHandle != ((void *) 0)")},
      {"system table", {}, false, [](auto &p) { DisplayPrefsEntry(p.ImageHandle(), nullptr); },
       Report("DxeServices.cpp", "ASSERT(gST != NULL);", "gST != ((void *) 0)")},
      {"boot services", {}, false,
       [](auto &p) {
         p.SystemTable()->BootServices = nullptr;
         Boot(p);
       },
       Report("DxeServices.cpp", "ASSERT(gBS != NULL);", "gBS != ((void *) 0)")},
      {"runtime services", {}, false,
       [](auto &p) {
         p.SystemTable()->RuntimeServices = nullptr;
         Boot(p);
       },
       Report("DxeServices.cpp", "ASSERT(gRT != NULL);", "gRT != ((void *) 0)")},
      {"device-path utilities, released", Without(&fakes::DxePlatformOptions::devicePathUtilities),
       true, [](auto &p) { Boot(p); },
       StatusReport("Not Found", "DxeServices.cpp", dpu) +
           Report("DxeServices.cpp", "ASSERT(mDevicePathLibDevicePathUtilities != NULL);",
                  "mDevicePathLibDevicePathUtilities != ((void *) 0)") +
           StatusReport("Not Found", "DxeServices.cpp",
                        "ASSERT(mDevicePathLibDevicePathUtilities != NULL);")},
      {"HII string", Without(&fakes::DxePlatformOptions::hiiString), false,
       [](auto &p) { Boot(p); }, StatusReport("Not Found", "DxeServices.cpp", "&HiiStringGuid,")},
      {"HII database", Without(&fakes::DxePlatformOptions::hiiDatabase), false,
       [](auto &p) { Boot(p); }, StatusReport("Not Found", "DxeServices.cpp", "&HiiDatabaseGuid,")},
      {"HII routing", Without(&fakes::DxePlatformOptions::hiiRouting), false,
       [](auto &p) { Boot(p); }, StatusReport("Not Found", "DxeServices.cpp", "&HiiRoutingGuid,")},
      {"loaded image", {}, false,
       [](auto &p) {
         p.FailNth(DxeService::HandleProtocol, 1, EFI_UNSUPPORTED);
         Boot(p);
       },
       StatusReport("Unsupported", "DxeServices.cpp", "HandleProtocol(gImageHandle")},
      {"read buffer refused by FreePool", {}, false,
       [](auto &p) {
         Store(p);
         // The first block freed is the buffer holding the stored variable, which exists because
         // Store ran first.
         p.FailNth(DxeService::FreePool, 1, EFI_INVALID_PARAMETER);
         Boot(p);
       },
       StatusReport("Invalid Parameter", "DxeServices.cpp", "gBS->FreePool(Buffer)")},
      {"PCD service, released", Without(&fakes::DxePlatformOptions::pcd), true,
       [](auto &p) {
         Store(p);
         Boot(p);
       },
       StatusReport("Not Found", "DxeServices.cpp", "&PcdDatabaseGuid,") +
           Report("DxeServices.cpp", "ASSERT(mPcd != NULL);", "mPcd != ((void *) 0)")},
      {"read buffer, released", {}, true,
       [](auto &p) {
         Store(p);
         // The first allocation is the buffer for the stored variable. After the released
         // assertion the read returns Out of Resources, which is not the quiet "not found" case,
         // so ExecutePlatformConfig prints its error line too.
         p.FailNth(DxeService::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
         Boot(p);
       },
       Report("DxeServices.cpp", "ASSERT(*Value != NULL);", "*Value != ((void *) 0)") +
           "ExecutePlatformConfig: failed to load platform config: Out of Resources\r\n"},
      // Null handles, which no caller in the driver passes.
      {"free a null opcode handle", {}, false,
       [](auto &p) {
         Services(p);
         OpCodeHandleFree(nullptr);
       },
       Report("OpCodeBuilder.cpp", "ASSERT(OpCodeHandle != NULL);", "OpCodeHandle != ((void *) 0)",
              "OpCodeHandleFree(")},
      {"reserve in a null opcode handle", {}, false,
       [](auto &p) {
         Services(p);
         OpCodeHandleReserve(nullptr, 1);
       },
       Report("OpCodeBuilder.cpp", "ASSERT(OpCodeHandle != NULL);", "OpCodeHandle != ((void *) 0)",
              "OpCodeHandleReserve(")},
      {"opcode of 128 bytes", {}, false,
       [](auto &p) {
         Services(p);
         OpCodeHandle *h = OpCodeHandleNew();
         uint8_t big[128] = {};
         // 125 bytes plus an extension of 3 make 128, one more than the 127 that the 7-bit length
         // field of an opcode header can hold.
         EmitOpCode(h, big, EFI_IFR_GUID_OP, 125, 3, 0);
       },
       Report("OpCodeBuilder.cpp", "ASSERT((OpCodeSize + ExtensionSize) <= 0x7F);",
              "(OpCodeSize + ExtensionSize) <= 0x7F")},
      {"one-of without options", {}, false,
       [](auto &p) {
         Services(p);
         EmitOneOf(OpCodeHandleNew(), 2, 1, 32, 7, 8, 0, EFI_IFR_NUMERIC_SIZE_4, nullptr);
       },
       Report("OpCodeBuilder.cpp", "ASSERT(OptionsOpCodeHandle != NULL);",
              "OptionsOpCodeHandle != ((void *) 0)")},
      {"append a null handle", {}, false,
       [](auto &p) {
         Services(p);
         OpCodeHandleAppend(OpCodeHandleNew(), nullptr);
       },
       Report("OpCodeBuilder.cpp", "ASSERT(RawOpCodeHandle != NULL);",
              "RawOpCodeHandle != ((void *) 0)")},
      {"append a handle without storage", {}, false,
       [](auto &p) {
         Services(p);
         // The handle itself is valid and its buffer pointer is null, so the check on the handle
         // passes and the one on the buffer fails.
         static OpCodeHandle empty{nullptr, 0, 0};
         OpCodeHandleAppend(OpCodeHandleNew(), &empty);
       },
       Report("OpCodeBuilder.cpp", "ASSERT(RawBuffer != NULL);", "RawBuffer != ((void *) 0)")},
      {"unregister a null list", {}, false,
       [](auto &p) {
         Services(p);
         PackageListUnregister(nullptr);
       },
       Report("PackageList.cpp", "ASSERT(HiiHandle != NULL);", "HiiHandle != ((void *) 0)")},
      {"string for a null list", {}, false,
       [](auto &p) {
         Services(p);
         StringAddAllLanguages(nullptr, u"640x480");
       },
       Report("HiiStrings.cpp", "ASSERT(HiiHandle != NULL);", "HiiHandle != ((void *) 0)")},
      {"insert into a null list", {}, false,
       [](auto &p) {
         Services(p);
         FormInsertAtLabel(nullptr, &PlatformConfigGuid, 1, OpCodeHandleNew());
       },
       Report("FormUpdate.cpp", "ASSERT(HiiHandle != NULL);", "HiiHandle != ((void *) 0)")},
  };
  // The cases share the driver's globals and one console, so both are cleared before each case,
  // and each gets a platform of its own. A service table that one case has damaged does not reach
  // the next.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ResetDriverState();
    cpu.console.clear();
    cpu.releaseHalt = c.release;
    FakeDxePlatform p(c.options);
    bool halted = false;
    try {
      c.act(p);
    } catch (const fakes::Halted &) {
      halted = true;
    }
    // Checked both ways: a case that is not released must halt, and a released one must run to its
    // end. The console is compared as a whole, so an additional report fails the case as well.
    EXPECT_EQ(halted, !c.release);
    EXPECT_EQ(Console(), c.console);
  }
  // Leaves no global pointing at a platform or a static object of the cases above.
  ResetDriverState();
}

}  // namespace
