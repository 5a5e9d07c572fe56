// A form browser model: it parses the IFR registered in the fake HII
// database, lists the platform-setup form sets as a setup menu, reads the
// varstore through the form's EFI_HII_CONFIG_ACCESS_PROTOCOL, lets a "user"
// change a one-of and press actions (Callback CHANGING, then CHANGED), submits
// with RouteConfig or discards as the action request says, and renders the
// form as text the way a setup screen lays it out.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "efi/HiiConfigAccess.h"
#include "fakes/FakeDxePlatform.h"

namespace fakes {

struct IfrOpCode {
  uint8_t opcode;
  uint8_t length;
  bool scope;
  unsigned depth;  // scope depth at which the opcode sits
  size_t offset;   // from the start of the package
};
struct IfrParse {
  bool ok = false;        // every opcode within the package, none shorter than 2
  bool balanced = false;  // every scope closed, no END without a scope
  std::vector<IfrOpCode> opcodes;
};
// Walks the opcodes of one forms package (header included).
IfrParse ParseIfr(const std::vector<uint8_t> &formsPackage);

struct BrowserOption {
  EFI_STRING_ID text;
  uint64_t value;
};
struct BrowserQuestion {
  uint8_t opcode;
  EFI_QUESTION_ID id;
  EFI_STRING_ID prompt, help;
  EFI_VARSTORE_ID varStore;
  uint16_t offset;
  uint8_t flags;
  uint32_t width;  // bytes in the varstore
  std::vector<BrowserOption> options;
};
struct BrowserForm {
  EFI_FORM_ID id;
  EFI_STRING_ID title;
  std::vector<BrowserQuestion> questions;
};
struct BrowserVarStore {
  EFI_VARSTORE_ID id;
  EFI_GUID guid;
  std::string name;
  uint16_t size;
};
struct BrowserFormSet {
  EFI_GUID guid;
  EFI_STRING_ID title, help;
  std::vector<EFI_GUID> classes;
  std::vector<BrowserVarStore> varStores;
  std::vector<BrowserForm> forms;
};
// Builds the form-set model from a forms package; false when malformed.
bool LoadFormSet(const std::vector<uint8_t> &formsPackage, BrowserFormSet &out);

class FormBrowser {
 public:
  explicit FormBrowser(FakeDxePlatform &platform) : platform_(platform) {}

  // Opens a form set: loads its IFR, finds the configuration access protocol
  // and device path on the package list's driver handle, and extracts the
  // varstore. The status is that of ExtractConfig (or why opening failed).
  EFI_STATUS Open(const EFI_GUID &formSetGuid);
  bool IsOpen() const { return open_; }
  // The setup screen: the platform-setup menu entries and the open form.
  std::string Render() const;
  // A user choice for a one-of question (the value must be one of its options).
  EFI_STATUS Select(EFI_QUESTION_ID question, uint64_t value);
  // A user pressing an action question.
  EFI_STATUS Press(EFI_QUESTION_ID question);

  uint64_t NumericValue(EFI_QUESTION_ID question) const;
  std::u16string TextValue(EFI_QUESTION_ID question) const;
  const BrowserQuestion *Question(EFI_QUESTION_ID question) const;
  const BrowserFormSet &FormSet() const { return formSet_; }

  // What passed over the configuration access protocol.
  std::u16string lastRequest, lastResults, lastConfiguration;
  EFI_STATUS extractStatus = EFI_NOT_READY;
  EFI_STATUS routeStatus = EFI_NOT_READY;
  long routeProgress = -1;  // index into lastConfiguration, -1 when outside it
  struct CallbackCall {
    EFI_BROWSER_ACTION action;
    EFI_QUESTION_ID question;
    EFI_STATUS status;
    EFI_BROWSER_ACTION_REQUEST request;
  };
  std::vector<CallbackCall> callbacks;
  unsigned submits = 0, discards = 0;

 private:
  std::u16string Header() const;
  std::u16string Elements(bool withValues) const;
  void Submit();
  std::string Text(EFI_STRING_ID id) const;
  std::string RenderQuestion(const BrowserQuestion &q) const;
  FakeDxePlatform &platform_;
  bool open_ = false;
  EFI_HII_HANDLE hiiHandle_ = nullptr;
  BrowserFormSet formSet_{};
  EFI_HII_CONFIG_ACCESS_PROTOCOL *access_ = nullptr;
  std::vector<uint8_t> path_;
  std::vector<uint8_t> storage_, original_;
};

}  // namespace fakes
