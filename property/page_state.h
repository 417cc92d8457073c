// PageState: what one Tovarin page remembers from one event to the next.
//
// Each TovarinProp gets its own record when its page first opens. The
// records are kept in one PageStates list whose address is a raw pointer in
// the property item's user data, which the host shares among all instances
// of the property type; TovarinProp_Term deletes the list with every record.
// A record is found by its property itself (ownerProperty), not by a name:
// names change, and a deleted property's name can come back on another one.
// Only the property's callbacks touch the records, one at a time, so they
// have no lock.
#pragma once

#include <memory>
#include <vector>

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
  bool unloadDisabled;                // what this page last set on the unload button
  XSI::CustomProperty ownerProperty;  // the property this record belongs to
  XSI::CStringArray sectionNames;     // "details", "items"
};

// Every TovarinProp's record, one per property whose page has opened.
using PageStates = std::vector<std::unique_ptr<PageState>>;
