#pragma once

#include <unicode/ucal.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>
#include <unicode/udat.h>
#include <unicode/unum.h>
#include <unicode/unumsys.h>
#include <unicode/ustring.h>

// The functions of ICU the program calls (its C interface), from the libraries loaded on the
// first call of the process: the runs that need neither case folding beyond ASCII, a code page nor
// a date in the regional format (a search for a name in ASCII, --version) never load ICU, whose
// relocations alone cost each start most of a millisecond. The headers are those ICU's own; the
// libraries are the ones the build found (the same major version).
namespace quorvel {

struct IcuFunctions {
  // Characters (libicuuc).
  decltype(&u_foldCase) FoldCase;
  decltype(&u_toupper) ToUpper;
  decltype(&u_strFromUTF8WithSub) StrFromUtf8WithSub;
  // Code pages (libicuuc).
  decltype(&ucnv_open) ConverterOpen;
  decltype(&ucnv_close) ConverterClose;
  decltype(&ucnv_setFallback) SetFallback;
  decltype(&ucnv_setFromUCallBack) SetFromUCallBack;
  decltype(&ucnv_setToUCallBack) SetToUCallBack;
  decltype(&ucnv_fromUChars) FromUChars;
  decltype(&ucnv_toUnicode) ToUnicode;
  decltype(&ucnv_cbToUWriteUChars) CallbackWriteUChars;
  UConverterFromUCallback FromUCallbackStop;  // UCNV_FROM_U_CALLBACK_STOP
  UConverterToUCallback ToUCallbackStop;      // UCNV_TO_U_CALLBACK_STOP
  // Dates and numbers (libicui18n).
  decltype(&udat_open) DateFormatOpen;
  decltype(&udat_close) DateFormatClose;
  decltype(&udat_format) DateFormatFormat;
  decltype(&udat_toPattern) DateFormatToPattern;
  decltype(&udat_getSymbols) DateFormatSymbols;
  decltype(&udat_getCalendar) DateFormatCalendar;
  decltype(&udat_setCalendar) DateFormatSetCalendar;
  decltype(&ucal_open) CalendarOpen;
  decltype(&ucal_clone) CalendarClone;
  decltype(&ucal_close) CalendarClose;
  decltype(&ucal_getType) CalendarType;
  decltype(&ucal_setGregorianChange) SetGregorianChange;
  decltype(&unumsys_open) NumberingSystemOpen;
  decltype(&unumsys_close) NumberingSystemClose;
  decltype(&unumsys_getName) NumberingSystemName;
  decltype(&unum_open) NumberFormatOpen;
  decltype(&unum_close) NumberFormatClose;
  decltype(&unum_getSymbol) NumberFormatSymbol;
};

// The functions, loaded once for the process (thread-safe). Throws std::runtime_error with the
// dynamic linker's reason when a library or a function cannot be loaded.
const IcuFunctions& Icu();

}  // namespace quorvel
