// PageState: what the Tovarin page remembers from one event to the next.
//
// The page-open event allocates one record and keeps its address as a raw
// pointer in the property item's user data; TovarinProp_Term deletes it. The
// host shares that user data among all instances of the property type, so the
// record follows the property whose page was opened last (ownerProperty).
// Only the property's callbacks touch it, one at a time, so it has no lock.
#pragma once

#include "xsi.h"

struct PageState {
  // Picks the default script language from the "scripting.language"
  // preference and lists the installed languages for the combo.
  explicit PageState(const XSI::CustomProperty& property);

  // Shows each report section's warning text before a run, its grid after a
  // run that found its plug-in, and neither while its show switch is off.
  void UpdateSectionVisibility();

  XSI::CString scriptLanguage;        // language chosen on the page
  XSI::CValueArray languageItems;     // combo entries: label, name, label, name...
  bool hasRun;                        // the grids hold a run's report
  XSI::CString loadedFile;            // file a run left loaded; empty when none
  XSI::CustomProperty ownerProperty;  // the property whose sections are updated
  XSI::CStringArray sectionNames;     // "details", "items"
};
