/*
 * Fills one table of ICU function pointers at run time, so callers reach ICU through it. Icu()
 * builds the table on its first call through LoadIcu, which names two libraries after the headers'
 * major version and looks up each function in one of them. Later calls return the same table.
 */
#include "platform/icu_functions.h"

#include <unicode/uversion.h>

#include <string>

#include "platform/shared_library.h"

// ICU's names carry its version ("u_foldCase_72"): each header names the function by a macro
// that adds it, and the name to look up is that macro's expansion as text.
#define QUORVEL_ICU_TEXT(name) #name
// The extra step lets `name` expand first: # applied directly would give the text "u_foldCase"
// without its version.
#define QUORVEL_ICU_NAME(name) QUORVEL_ICU_TEXT(name)
// decltype does not evaluate its operand, so taking the address here creates no link-time
// reference to ICU.
#define QUORVEL_ICU_FUNCTION(library, name) \
  library.Function<decltype(&name)>(QUORVEL_ICU_NAME(name))

namespace quorvel {
namespace {

// With major version 72, "uc" gives "libicuuc.so.72".
std::string IcuLibraryName(const char* part) {
  return std::string("libicu") + part + ".so." + std::to_string(U_ICU_VERSION_MAJOR_NUM);
}

IcuFunctions LoadIcu() {
  // Static, so the library objects outlast this call, as the addresses in the returned table do.
  static const SharedLibrary uc(IcuLibraryName("uc"));
  static const SharedLibrary i18n(IcuLibraryName("i18n"));
  // Starts every pointer at null: a field added to the struct without a lookup below stays null,
  // and nothing reports it.
  IcuFunctions f{};
  f.FoldCase = QUORVEL_ICU_FUNCTION(uc, u_foldCase);
  f.ToUpper = QUORVEL_ICU_FUNCTION(uc, u_toupper);
  f.StrFromUtf8WithSub = QUORVEL_ICU_FUNCTION(uc, u_strFromUTF8WithSub);
  f.ConverterOpen = QUORVEL_ICU_FUNCTION(uc, ucnv_open);
  f.ConverterClose = QUORVEL_ICU_FUNCTION(uc, ucnv_close);
  f.SetFallback = QUORVEL_ICU_FUNCTION(uc, ucnv_setFallback);
  f.SetFromUCallBack = QUORVEL_ICU_FUNCTION(uc, ucnv_setFromUCallBack);
  f.SetToUCallBack = QUORVEL_ICU_FUNCTION(uc, ucnv_setToUCallBack);
  f.FromUChars = QUORVEL_ICU_FUNCTION(uc, ucnv_fromUChars);
  f.ToUnicode = QUORVEL_ICU_FUNCTION(uc, ucnv_toUnicode);
  f.CallbackWriteUChars = QUORVEL_ICU_FUNCTION(uc, ucnv_cbToUWriteUChars);
  // The stop callbacks are functions too, looked up for their address so they can be handed to the
  // callback setters.
  f.FromUCallbackStop = QUORVEL_ICU_FUNCTION(uc, UCNV_FROM_U_CALLBACK_STOP);
  f.ToUCallbackStop = QUORVEL_ICU_FUNCTION(uc, UCNV_TO_U_CALLBACK_STOP);
  f.DateFormatOpen = QUORVEL_ICU_FUNCTION(i18n, udat_open);
  f.DateFormatClose = QUORVEL_ICU_FUNCTION(i18n, udat_close);
  f.DateFormatFormat = QUORVEL_ICU_FUNCTION(i18n, udat_format);
  f.DateFormatToPattern = QUORVEL_ICU_FUNCTION(i18n, udat_toPattern);
  f.DateFormatSymbols = QUORVEL_ICU_FUNCTION(i18n, udat_getSymbols);
  f.DateFormatCalendar = QUORVEL_ICU_FUNCTION(i18n, udat_getCalendar);
  f.DateFormatSetCalendar = QUORVEL_ICU_FUNCTION(i18n, udat_setCalendar);
  f.CalendarOpen = QUORVEL_ICU_FUNCTION(i18n, ucal_open);
  f.CalendarClone = QUORVEL_ICU_FUNCTION(i18n, ucal_clone);
  f.CalendarClose = QUORVEL_ICU_FUNCTION(i18n, ucal_close);
  f.CalendarType = QUORVEL_ICU_FUNCTION(i18n, ucal_getType);
  f.SetGregorianChange = QUORVEL_ICU_FUNCTION(i18n, ucal_setGregorianChange);
  f.NumberingSystemOpen = QUORVEL_ICU_FUNCTION(i18n, unumsys_open);
  f.NumberingSystemClose = QUORVEL_ICU_FUNCTION(i18n, unumsys_close);
  f.NumberingSystemName = QUORVEL_ICU_FUNCTION(i18n, unumsys_getName);
  f.NumberFormatOpen = QUORVEL_ICU_FUNCTION(i18n, unum_open);
  f.NumberFormatClose = QUORVEL_ICU_FUNCTION(i18n, unum_close);
  f.NumberFormatSymbol = QUORVEL_ICU_FUNCTION(i18n, unum_getSymbol);
  return f;
}

}  // namespace

const IcuFunctions& Icu() {
  // Simultaneous first callers wait for one load. If LoadIcu throws, the table stays uninitialized
  // and the next call tries again.
  static const IcuFunctions functions = LoadIcu();
  return functions;
}

}  // namespace quorvel
