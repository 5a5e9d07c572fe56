/*
 * Plays a setup browser against the fake HII database. A forms package is first walked into a flat
 * list of opcodes, then built into forms, questions and options. Open picks a form set by GUID,
 * reads its first varstore from the driver and keeps two copies, one to edit and one for a discard
 * to return to. Select changes the edited copy alone; Press runs the driver's callbacks, then
 * submits or discards if the last one asks for it. Select and Press work only between an Open that
 * found the form and the submit or discard that closes it.
 */
#include "fakes/FakeDxeBrowser.h"

#include <gtest/gtest.h>

#include <cstring>

#include "efi/DevicePath.h"
#include "efi/Ifr.h"
#include "fakes/FakeDxeConfigString.h"
#include "fakes/FakeDxeHii.h"

namespace fakes {

namespace {

constexpr EFI_GUID ConfigAccessGuid = EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID;
constexpr EFI_GUID DevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
constexpr EFI_GUID PlatformSetupClass = EFI_HII_PLATFORM_SETUP_FORMSET_GUID;
constexpr size_t PackageHeaderSize = 4;

uint16_t Load16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }
// Little-endian, read from the highest byte down: bytes 00 04 with width 2 give 4, then 4 << 8 | 0
// = 1024.
uint64_t LoadN(const uint8_t *p, unsigned width) {
  uint64_t v = 0;
  for (unsigned i = width; i > 0; i--) v = v << 8 | p[i - 1];
  return v;
}

// The size bits hold a power of two: 0, 1, 2 and 3 give 1, 2, 4 and 8 bytes.
unsigned NumericWidth(uint8_t flags) { return 1u << (flags & EFI_IFR_NUMERIC_SIZE); }

// 0 stands for a type this model does not hold as a number; LoadFormSet rejects such an option.
unsigned OptionWidth(uint8_t type) {
  switch (type) {
    case EFI_IFR_TYPE_NUM_SIZE_8: return 1;
    case EFI_IFR_TYPE_NUM_SIZE_16: return 2;
    case EFI_IFR_TYPE_NUM_SIZE_32: return 4;
    case EFI_IFR_TYPE_NUM_SIZE_64: return 8;
    default: return 0;
  }
}

// Reads 13 bytes, so callers check the opcode's length first. Width stays 0 unless the caller sets
// it, which keeps actions out of the configuration strings.
BrowserQuestion QuestionAt(const uint8_t *op) {
  BrowserQuestion q{};
  q.opcode = op[0];
  q.prompt = Load16(op + 2);
  q.help = Load16(op + 4);
  q.id = Load16(op + 6);
  q.varStore = Load16(op + 8);
  q.offset = Load16(op + 10);
  q.flags = op[12];
  return q;
}

// Device path bytes up to and including the end node; a path longer than any
// the driver installs (a corrupt node length) stops the walk with a failure.
std::vector<uint8_t> DevicePathBytes(const uint8_t *p) {
  constexpr size_t MaxPathBytes = 1024;
  std::vector<uint8_t> out;
  for (int nodes = 0; p != nullptr && nodes < 64; nodes++) {
    uint16_t length = Load16(p + 2);
    // A length below the 4-byte node header cannot be a valid node, and 0 would never advance.
    if (length < 4) break;
    if (out.size() + length > MaxPathBytes) {
      ADD_FAILURE() << "device path longer than " << MaxPathBytes << " bytes";
      break;
    }
    out.insert(out.end(), p, p + length);
    if (p[0] == END_DEVICE_PATH_TYPE && p[1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) break;
    p += length;
  }
  return out;
}

}  // namespace

// ok is set only after the whole walk. When it stops early, ok stays false and the opcodes found
// so far remain in the list.
IfrParse ParseIfr(const std::vector<uint8_t> &package) {
  IfrParse out;
  if (package.size() < PackageHeaderSize) return out;
  size_t length = package[0] | package[1] << 8 | package[2] << 16;
  // The header's length may be smaller than the buffer, and the walk then ends there; it may not
  // be larger.
  if (length > package.size()) return out;
  unsigned depth = 0;
  bool balanced = true;
  for (size_t offset = PackageHeaderSize; offset < length;) {
    if (offset + 2 > length) return out;
    uint8_t opLength = package[offset + 1] & EFI_IFR_LENGTH_MASK;
    bool scope = (package[offset + 1] & EFI_IFR_SCOPE_BIT) != 0;
    if (opLength < 2 || offset + opLength > length) return out;
    uint8_t opcode = package[offset];
    if (opcode == EFI_IFR_END_OP) {
      // Lowered before the END is recorded, so an END carries the depth of the opcode it closes:
      // opener 0, child 1, END 0. An END too many leaves the depth at 0 instead of wrapping.
      if (depth == 0) balanced = false; else depth--;
    }
    out.opcodes.push_back({opcode, opLength, scope, depth, offset});
    if (scope) depth++;
    offset += opLength;
  }
  out.ok = true;
  out.balanced = balanced && depth == 0;
  return out;
}

// A package that fails the walk leaves out untouched, but a later false can leave it partly
// filled, so use it only after true.
bool LoadFormSet(const std::vector<uint8_t> &package, BrowserFormSet &out) {
  IfrParse ifr = ParseIfr(package);
  if (!ifr.ok || !ifr.balanced) return false;
  out = BrowserFormSet{};
  // form and oneOf point at the element being filled and go back to null at the END of its scope.
  // A question outside a form or an option outside a one-of is therefore refused.
  BrowserForm *form = nullptr;
  BrowserQuestion *oneOf = nullptr;
  std::vector<uint8_t> scopes;  // opcode that opened each scope
  for (auto &entry : ifr.opcodes) {
    const uint8_t *op = package.data() + entry.offset;
    unsigned n = entry.length;
    switch (entry.opcode) {
      case EFI_IFR_FORM_SET_OP:
        if (n < 23) return false;
        memcpy(&out.guid, op + 2, sizeof(EFI_GUID));
        out.title = Load16(op + 18);
        out.help = Load16(op + 20);
        // The low two bits count the class GUIDs, and the opcode's length limits them too: 39
        // bytes have room for one, whatever the count says.
        for (unsigned i = 0; i < (op[22] & 3u) && 23 + 16 * (i + 1) <= n; i++) {
          EFI_GUID g;
          memcpy(&g, op + 23 + 16 * i, sizeof g);
          out.classes.push_back(g);
        }
        break;
      case EFI_IFR_VARSTORE_OP: {
        if (n < 23) return false;
        BrowserVarStore v{};
        memcpy(&v.guid, op + 2, sizeof(EFI_GUID));
        v.id = Load16(op + 18);
        v.size = Load16(op + 20);
        // The search for the terminator stops at the opcode's end, so a name without one cannot
        // run into the next opcode.
        v.name.assign(reinterpret_cast<const char *>(op + 22), strnlen((const char *)op + 22, n - 22));
        out.varStores.push_back(v);
        break;
      }
      case EFI_IFR_FORM_OP:
        if (n < 6) return false;
        out.forms.push_back(BrowserForm{Load16(op + 2), Load16(op + 4), {}});
        form = &out.forms.back();
        break;
      case EFI_IFR_STRING_OP:
        if (n < 16 || form == nullptr) return false;
        form->questions.push_back(QuestionAt(op));
        // Byte 14 is the maximum length in characters of two bytes each: 20 characters take 40
        // bytes.
        form->questions.back().width = 2u * op[14];
        break;
      case EFI_IFR_ACTION_OP:
        if (n < 13 || form == nullptr) return false;
        form->questions.push_back(QuestionAt(op));
        break;
      case EFI_IFR_ONE_OF_OP:
        if (n < 14 || form == nullptr) return false;
        form->questions.push_back(QuestionAt(op));
        form->questions.back().width = NumericWidth(op[13]);
        oneOf = &form->questions.back();
        break;
      case EFI_IFR_ONE_OF_OPTION_OP: {
        // The type is read only if byte 5 lies within the opcode. The next line then checks that
        // the value fits as well.
        unsigned width = n >= 6 ? OptionWidth(op[5]) : 0;
        if (oneOf == nullptr || width == 0 || 6 + width > n) return false;
        oneOf->options.push_back({Load16(op + 2), LoadN(op + 6, width)});
        break;
      }
      default:
        break;
    }
    // The END closes the innermost scope. Openers are pushed below, after their own case has run,
    // so the two stay paired.
    if (entry.opcode == EFI_IFR_END_OP && !scopes.empty()) {
      if (scopes.back() == EFI_IFR_ONE_OF_OP) oneOf = nullptr;
      if (scopes.back() == EFI_IFR_FORM_OP) form = nullptr;
      scopes.pop_back();
    }
    if (entry.scope) scopes.push_back(entry.opcode);
  }
  return true;
}

EFI_STATUS FormBrowser::Open(const EFI_GUID &formSetGuid) {
  // Cleared first, so a failed Open also closes the form that was open before.
  open_ = false;
  FakeDxeHii &hii = platform_.Hii();
  for (EFI_HII_HANDLE handle : hii.Handles()) {
    BrowserFormSet set;
    if (!LoadFormSet(hii.FormsPackage(handle), set) || !SameGuid(set.guid, formSetGuid)) continue;
    hiiHandle_ = handle;
    formSet_ = set;
    EFI_HANDLE driver = hii.Find(handle)->driverHandle;
    access_ = static_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL *>(platform_.Find(driver, ConfigAccessGuid));
    path_ = DevicePathBytes(static_cast<const uint8_t *>(platform_.Find(driver, DevicePathGuid)));
    if (access_ == nullptr || formSet_.varStores.empty()) return EFI_NOT_FOUND;
    // Zeroed first, so bytes the driver's answer does not cover read as 0.
    storage_.assign(formSet_.varStores[0].size, 0);
    // Set before the extraction: if ExtractConfig fails, its status is returned but the form stays
    // open with a zeroed varstore.
    open_ = true;
    lastRequest = Header() + Elements(false);
    EFI_STRING progress = nullptr, results = nullptr;
    extractStatus = access_->ExtractConfig(access_, lastRequest.c_str(), &progress, &results);
    lastResults.clear();
    if (!EFI_ERROR(extractStatus) && results != nullptr) {
      lastResults = results;
      ParsedConfig parsed = ParseConfig(lastResults, true);
      for (auto &e : parsed.elements) {
        // Added in 64 bits so that the sum cannot wrap. An element reaching past the varstore is
        // skipped: offset 6 with width 4 does not fit in 8 bytes.
        if ((uint64_t)e.offset + e.width <= storage_.size()) {
          memcpy(storage_.data() + e.offset, e.value->data(), e.width);
        }
      }
    }
    // The driver allocates the results and the caller frees them, here after lastResults has taken
    // its copy.
    if (results != nullptr) platform_.Free(results);
    original_ = storage_;
    return extractStatus;
  }
  return EFI_NOT_FOUND;
}

// Needs a first varstore, which Open has checked before it calls this.
std::u16string FormBrowser::Header() const {
  const BrowserVarStore &v = formSet_.varStores[0];
  return ConfigHeader(v.guid, Widen(v.name), path_);
}

// Every question bound to the varstore, in form order.
std::u16string FormBrowser::Elements(bool withValues) const {
  std::u16string out;
  EFI_VARSTORE_ID id = formSet_.varStores[0].id;
  for (auto &form : formSet_.forms) {
    for (auto &q : form.questions) {
      // Passes over questions of other varstores, those without storage such as actions, and those
      // that would reach past the end.
      if (q.varStore != id || q.width == 0 || q.offset + q.width > storage_.size()) continue;
      out += RequestElement(q.offset, q.width);
      if (withValues) out += u"&VALUE=" + ValueText(storage_.data() + q.offset, q.width);
    }
  }
  return out;
}

const BrowserQuestion *FormBrowser::Question(EFI_QUESTION_ID id) const {
  for (auto &form : formSet_.forms) {
    for (auto &q : form.questions) {
      if (q.id == id) return &q;
    }
  }
  return nullptr;
}

// 0 can be the stored value or mean a question that is missing or has no storage; use Question to
// tell them apart.
uint64_t FormBrowser::NumericValue(EFI_QUESTION_ID id) const {
  const BrowserQuestion *q = Question(id);
  if (q == nullptr || q->width == 0 || q->offset + q->width > storage_.size()) return 0;
  return LoadN(storage_.data() + q->offset, q->width);
}

std::u16string FormBrowser::TextValue(EFI_QUESTION_ID id) const {
  const BrowserQuestion *q = Question(id);
  std::u16string out;
  if (q == nullptr || q->offset + q->width > storage_.size()) return out;
  // Steps by whole characters, so an odd last byte is ignored. A text that fills its field needs
  // no terminator.
  for (uint32_t i = 0; i + 1 < q->width; i += 2) {
    char16_t c = (char16_t)Load16(storage_.data() + q->offset + i);
    if (c == 0) break;
    out.push_back(c);
  }
  return out;
}

EFI_STATUS FormBrowser::Select(EFI_QUESTION_ID id, uint64_t value) {
  const BrowserQuestion *q = Question(id);
  if (!open_ || q == nullptr || q->opcode != EFI_IFR_ONE_OF_OP) return EFI_NOT_FOUND;
  bool listed = false;
  for (auto &o : q->options) listed = listed || o.value == value;
  if (!listed || q->offset + q->width > storage_.size()) return EFI_INVALID_PARAMETER;
  // Stored low byte first, as LoadN reads it: 0x0102 in two bytes becomes 02 01.
  for (uint32_t i = 0; i < q->width; i++) storage_[q->offset + i] = (uint8_t)(value >> (8 * i));
  return EFI_SUCCESS;
}

EFI_STATUS FormBrowser::Press(EFI_QUESTION_ID id) {
  const BrowserQuestion *q = Question(id);
  if (!open_ || q == nullptr || q->opcode != EFI_IFR_ACTION_OP) return EFI_NOT_FOUND;
  // Without the callback flag the driver is not asked, and the form stays open.
  if ((q->flags & EFI_IFR_FLAG_CALLBACK) == 0) return EFI_SUCCESS;
  EFI_STATUS status = EFI_SUCCESS;
  EFI_BROWSER_ACTION_REQUEST request = EFI_BROWSER_ACTION_REQUEST_NONE;
  for (EFI_BROWSER_ACTION action : {EFI_BROWSER_ACTION_CHANGING, EFI_BROWSER_ACTION_CHANGED}) {
    EFI_IFR_TYPE_VALUE value{};
    // Reset for each action, so a request made during CHANGING is dropped and the one from CHANGED
    // counts.
    request = EFI_BROWSER_ACTION_REQUEST_NONE;
    status = access_->Callback(access_, action, id, EFI_IFR_TYPE_ACTION, &value, &request);
    callbacks.push_back({action, id, status, request});
    // EFI_UNSUPPORTED means the driver does not handle this action and the sequence goes on.
    // Another error ends it before a submit or discard; the call is already recorded.
    if (EFI_ERROR(status) && status != EFI_UNSUPPORTED) return status;
  }
  if (request == EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT) {
    Submit();
    open_ = false;
    // The form closes even when routing fails; the caller learns of it from this status.
    return routeStatus;
  }
  if (request == EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT) {
    storage_ = original_;
    discards++;
    open_ = false;
  }
  return status == EFI_UNSUPPORTED ? EFI_SUCCESS : status;
}

void FormBrowser::Submit() {
  submits++;
  lastConfiguration = Header() + Elements(true);
  EFI_STRING progress = nullptr;
  routeStatus = access_->RouteConfig(access_, lastConfiguration.c_str(), &progress);
  const CHAR16 *base = lastConfiguration.c_str();
  // The end position counts as inside, since it means all was consumed. A pointer left null or
  // aimed elsewhere gives -1. The string must not change between the call and this subtraction.
  routeProgress = (progress >= base && progress <= base + lastConfiguration.size())
                      ? (long)(progress - base)
                      : -1;
}

std::string FormBrowser::Text(EFI_STRING_ID id) const {
  auto text = platform_.Hii().String(hiiHandle_, id);
  // A missing string shows up with its id in the rendered screen instead of vanishing.
  return text ? Narrow(*text) : "<string " + std::to_string(id) + ">";
}

std::string FormBrowser::RenderQuestion(const BrowserQuestion &q) const {
  std::string out;
  switch (q.opcode) {
    case EFI_IFR_STRING_OP: {
      // Prompts are filled with dots to column 46 so that values line up: a 33-character prompt
      // makes 36 with its spaces and gets 10 dots. A longer one is not cut.
      std::string line = "  " + Text(q.prompt) + " ";
      while (line.size() < 46) line += '.';
      out += line + " " + Narrow(TextValue(q.id));
      if (q.flags & EFI_IFR_FLAG_READ_ONLY) out += "   (read-only)";
      return out + "\n";
    }
    case EFI_IFR_ONE_OF_OP: {
      out += "  " + Text(q.prompt) + "\n";
      // If no option has the stored value, none is marked.
      uint64_t current = NumericValue(q.id);
      for (auto &o : q.options) {
        out += std::string("      ") + (o.value == current ? "(*) " : "( ) ") + Text(o.text) + "\n";
      }
      return out;
    }
    case EFI_IFR_ACTION_OP:
      return "  > " + Text(q.prompt) + "\n";
    default:
      return "";
  }
}

namespace {

constexpr size_t ScreenWidth = 67;

std::string Title(const std::string &text) {
  std::string line = "+-- " + text + " ";
  while (line.size() < ScreenWidth) line += '-';
  return line + "\n";
}

// Every line of a block with the screen's left border.
std::string Bordered(const std::string &block) {
  std::string out;
  size_t start = 0;
  // Works on complete lines; text after the last newline is dropped, so RenderQuestion ends its
  // non-empty blocks with one.
  for (size_t end; (end = block.find('\n', start)) != std::string::npos; start = end + 1) {
    out += "|" + block.substr(start, end + 1 - start);
  }
  return out;
}

}  // namespace

// The menu is parsed from the database on every call, while the open form is the copy made by
// Open. A form set changed since then shows in the menu but not in the form.
std::string FormBrowser::Render() const {
  std::string out = Title("Setup menu");
  FakeDxeHii &hii = platform_.Hii();
  for (EFI_HII_HANDLE handle : hii.Handles()) {
    BrowserFormSet set;
    if (!LoadFormSet(hii.FormsPackage(handle), set)) continue;
    bool setup = false;
    for (auto &c : set.classes) setup = setup || SameGuid(c, PlatformSetupClass);
    if (!setup) continue;
    auto title = hii.String(handle, set.title), help = hii.String(handle, set.help);
    out += "|  " + (title ? Narrow(*title) : "?") + "\n";
    out += "|      " + (help ? Narrow(*help) : "?") + "\n";
  }
  if (!open_) return out + "+------------------------------------------------------------------\n";
  for (auto &form : formSet_.forms) {
    out += Title(Text(form.title));
    for (auto &q : form.questions) out += Bordered(RenderQuestion(q));
  }
  return out + "+------------------------------------------------------------------\n";
}

}  // namespace fakes
