// A constant of include/hw as a literal in assembly text. The constants used
// there carry no integer suffix.
#pragma once

#define HW_ASM_TEXT(Name) HW_ASM_TEXT_(Name)
#define HW_ASM_TEXT_(Value) #Value
