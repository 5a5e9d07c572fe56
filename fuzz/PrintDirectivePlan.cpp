#include "fuzz/PrintDirectivePlan.h"

namespace fuzz {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Slots of one type character; Long is the "l"/"L" flag.
void TypeSlots(char type, bool isLong, std::vector<SlotKind> &need) {
  switch (type) {
    case 'a': need.push_back(SlotKind::Text8); break;
    case 's':
    case 'S': need.push_back(SlotKind::Text16); break;
    case 'g': need.push_back(SlotKind::Guid); break;
    case 't': need.push_back(SlotKind::Time); break;
    case 'c':
    case 'r':
    case 'p': need.push_back(SlotKind::Integer); break;
    case 'd':
    case 'u':
    case 'x':
    case 'X':
      need.push_back(SlotKind::Integer);
      if (isLong) need.push_back(SlotKind::Integer);
      break;
    default: break;
  }
}

}  // namespace

size_t PlanSlots(const std::string &f, size_t maxSlots, std::vector<SlotKind> &kinds,
                 bool &cutDirective) {
  kinds.clear();
  cutDirective = false;
  size_t i = 0;
  while (i < f.size()) {
    const size_t start = i;
    std::vector<SlotKind> need;
    char type = f[i];
    if (type == '%') {
      bool isLong = false;
      for (;;) {
        if (++i >= f.size()) {
          // Cut off by the end of the format: no type, and the loop ends.
          if (kinds.size() + need.size() > maxSlots) return start;
          kinds.insert(kinds.end(), need.begin(), need.end());
          cutDirective = true;
          return f.size();
        }
        type = f[i];
        if (type == 'l' || type == 'L') {
          isLong = true;
        } else if (type == '*') {
          need.push_back(SlotKind::Integer);
        } else if (IsDigit(type)) {
          while (i + 1 < f.size() && IsDigit(f[i + 1])) ++i;
        } else if (type != ' ' && type != '+' && type != ',' && type != '-' && type != '.') {
          break;
        }
      }
      TypeSlots(type, isLong, need);
    }
    // A line break of two characters is one text, in or out of a directive.
    if (type == '\r' && i + 1 < f.size() && f[i + 1] == '\n') ++i;
    if (type == '\n' && i + 1 < f.size() && f[i + 1] == '\r') ++i;
    if (kinds.size() + need.size() > maxSlots) return start;
    kinds.insert(kinds.end(), need.begin(), need.end());
    ++i;
  }
  return f.size();
}

}  // namespace fuzz
