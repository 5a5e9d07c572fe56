// Module entry: the first handler table and the two status-code PPIs.
#include "support/Debug.h"
#include "support/PeiAccess.h"
#include "switchboard/HandlerTable.h"
#include "switchboard/Switchboard.h"

namespace {

constexpr EFI_GUID RscHandlerPpiGuid = EFI_PEI_RSC_HANDLER_PPI_GUID;
constexpr EFI_GUID ProgressCodePpiGuid = EFI_PEI_PROGRESS_CODE_PPI_GUID;

constexpr EFI_PEI_RSC_HANDLER_PPI RscHandlerPpi = {switchboard::Register, switchboard::Unregister};
constexpr EFI_PEI_PROGRESS_CODE_PPI ProgressCodePpi = {DispatchStatusCode};

// Descriptors and interfaces are read-only data; the Foundation only reads them.
constexpr EFI_PEI_PPI_DESCRIPTOR HandlerPpiDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    const_cast<EFI_GUID *>(&RscHandlerPpiGuid),
    const_cast<EFI_PEI_RSC_HANDLER_PPI *>(&RscHandlerPpi)};
constexpr EFI_PEI_PPI_DESCRIPTOR ProgressPpiDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    const_cast<EFI_GUID *>(&ProgressCodePpiGuid),
    const_cast<EFI_PEI_PROGRESS_CODE_PPI *>(&ProgressCodePpi)};

}  // namespace

// Both arguments are ignored: the services table is found through the IDT.
extern "C" EFI_STATUS EFIAPI SwitchboardEntry(EFI_PEI_FILE_HANDLE FileHandle,
                                              const EFI_PEI_SERVICES **PeiServices) {
  (void)FileHandle;
  (void)PeiServices;
  // Later calls find the table by walking the HOB list.
  AddHandlerTable();

  EFI_STATUS Status = CallInstallPpi(&HandlerPpiDescriptor);
  ASSERT_EFI_ERROR(Status);

  // A progress-code PPI installed before this router is replaced, so that the
  // Foundation's ReportStatusCode reaches DispatchStatusCode from now on.
  EFI_PEI_PPI_DESCRIPTOR *OldDescriptor = nullptr;
  void *OldPpi = nullptr;
  Status = CallLocatePpi(&ProgressCodePpiGuid, 0, &OldDescriptor, &OldPpi);
  if (!EFI_ERROR(Status)) {
    Status = CallReInstallPpi(OldDescriptor, &ProgressPpiDescriptor);
  } else {
    Status = CallInstallPpi(&ProgressPpiDescriptor);
  }
  ASSERT_EFI_ERROR(Status);
  return EFI_SUCCESS;
}
