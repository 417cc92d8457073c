// PageState's construction, the report sections' visibility rule, and the
// property's end callback that frees the records.
#include "page_state.h"

#include <cfloat>

using namespace XSI;

namespace {

// Preference values of the host's script languages and the language each selects.
struct PreferredLanguage {
  const wchar_t* preference;
  const wchar_t* language;
};
const PreferredLanguage kPreferredLanguages[] = {
    {L"JScript Language", L"JScript"},
    {L"VB Script Language", L"VBScript"},
    {L"PerlScript Language", L"PerlScript"},
    {L"Python ActiveX Scripting Engine", L"Python"},
};

// The languages the combo can offer, in its order, with their labels.
struct OfferedLanguage {
  const wchar_t* name;
  const wchar_t* label;
};
const OfferedLanguage kOfferedLanguages[] = {
    {L"JScript", L"JScript Language"},
    {L"VBScript", L"VB Script Language"},
    {L"PerlScript", L"PerlScript Language"},
    {L"Python", L"Python ActiveX Scripting Language"},
};

}  // namespace

PageState::PageState(const CustomProperty& property)
    : scriptLanguage(),
      languageItems(),
      hasRun(false),
      loadedFile(),
      unloadDisabled(true),
      ownerProperty(property),
      sectionNames() {
  Application app;
  CValue preference;
  app.GetPreferences().GetPreferenceValue(L"scripting.language", preference);
  bool matched = false;
  for (const PreferredLanguage& entry : kPreferredLanguages) {
    if (preference == CValue(CString(entry.preference))) {
      scriptLanguage = entry.language;
      matched = true;
      break;
    }
  }
  // An unset or unknown preference falls back to VBScript.
  if (!matched) {
    scriptLanguage = L"VBScript";
  }

  for (const OfferedLanguage& entry : kOfferedLanguages) {
    if (CUtils::IsScriptingLanguageInstalled(entry.name)) {
      languageItems.Add(CValue(CString(entry.label)));
      languageItems.Add(CValue(CString(entry.name)));
    }
  }

  sectionNames.Add(L"details");
  sectionNames.Add(L"items");
}

void PageState::UpdateSectionVisibility() {
  for (long i = 0; i < sectionNames.GetCount(); ++i) {
    const CString& section = sectionNames[i];
    bool show = ownerProperty.GetParameterValue(L"show_" + section, DBL_MAX);
    Parameter warning = ownerProperty.GetParameter(L"warning_" + section);
    Parameter grid = ownerProperty.GetParameter(section);
    // siNotInspectable keeps a parameter off the page.
    warning.PutCapabilityFlag(siNotInspectable, !show || hasRun);
    grid.PutCapabilityFlag(siNotInspectable, !show || !hasRun);
  }
}

XSIPLUGINCALLBACK CStatus TovarinProp_Term(CRef& in_ctxt) {
  Context ctxt(in_ctxt);
  void* data = ctxt.GetUserData();
  // The list takes every property's record with it.
  if (data != nullptr) {
    delete static_cast<PageStates*>(data);
  }
  // Later callbacks must see "no record", never a dangling address.
  ctxt.PutUserData(CValue(static_cast<void*>(nullptr)));
  return CStatus::OK;
}
