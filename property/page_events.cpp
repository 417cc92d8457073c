// TovarinProp's page events: the page opening, parameter changes, and the
// "run" and "unload" buttons with the plug-in report that "run" writes.
#include <cfloat>
#include <functional>
#include <memory>

#include "page_state.h"
#include "xsi.h"

using namespace XSI;

namespace {

// Joins the strings with the separator between each two, none at either end.
CString JoinStrings(const CStringArray& strings, const CString& separator) {
  CString result;
  const long count = strings.GetCount();
  for (long i = 0; i < count; ++i) {
    result += strings[i];
    if (i < count - 1) {
      result += separator;
    }
  }
  return result;
}

// Finds a property's record, null when it has none; TovarinProp_PPGEvent
// makes the finder. Each event asks only once it knows it needs a record: an
// event that needs none reads not even the property type's user data.
using RecordOf = std::function<PageState*(const CustomProperty&)>;

// The page opens: the property gets its record, or finds it again, and the
// page shows it. `states` is the list recordOf last read, null when the
// property type has none yet.
CStatus OnPageOpen(PPGEventContext& ctxt, const RecordOf& recordOf, PageStates*& states) {
  CustomProperty prop(ctxt.GetSource());
  // Without a property there is no page to keep a record for; the page
  // still redraws, as after every page-open event.
  if (!prop.IsValid()) {
    ctxt.PutAttribute(L"Refresh", CValue(true));
    return CStatus::OK;
  }
  PageState* state = recordOf(prop);
  if (states == nullptr) {
    states = new PageStates();
    ctxt.PutUserData(CValue(static_cast<void*>(states)));
  }
  // Records of properties the host has deleted since serve no page any more.
  for (PageStates::iterator it = states->begin(); it != states->end();) {
    if ((*it)->ownerProperty.IsValid()) {
      ++it;
    } else {
      it = states->erase(it);
    }
  }
  if (state == nullptr) {
    states->push_back(std::make_unique<PageState>(prop));
    state = states->back().get();
  }

  state->UpdateSectionVisibility();

  PPGLayout layout = prop.GetPPGLayout();
  PPGItem languageItem = layout.GetItem(L"language");
  languageItem.PutUIItems(state->languageItems);
  prop.PutParameterValue(L"language", CValue(state->scriptLanguage), DBL_MAX);
  PPGItem codeItem = layout.GetItem(L"code");
  codeItem.PutAttribute(siUILanguage, CValue(state->scriptLanguage));

  // The layout is the property type's: the button shows this page's record.
  PPGLayout buttonLayout = prop.GetPPGLayout();
  PPGItem unloadButton = buttonLayout.GetItem(L"unload");
  state->unloadDisabled = state->loadedFile.IsEmpty();
  unloadButton.PutAttribute(siUIButtonDisable, CValue(state->unloadDisabled));
  ctxt.PutAttribute(L"Refresh", CValue(true));
  return CStatus::OK;
}

// A parameter changed: the file path, a show switch and the language keep
// the record and the page in step; the others need nothing.
CStatus OnParameterChange(PPGEventContext& ctxt, const RecordOf& recordOf) {
  // The changed parameter, and its property.
  Parameter param(ctxt.GetSource());
  CString name = param.GetName();
  if (name != L"filepath" && name != L"show_details" && name != L"show_items" &&
      name != L"language") {
    return CStatus::OK;
  }
  CustomProperty prop(param.GetParent());
  PageState* state = recordOf(prop);
  // No page of this property has opened to create its record: nothing to
  // keep in step.
  if (state == nullptr) {
    return CStatus::OK;
  }

  if (name == L"filepath") {
    // A new file: the report and the loaded plug-in belong to the old one.
    // That plug-in stays loaded; the page just stops offering to unload it.
    state->hasRun = false;
    state->UpdateSectionVisibility();
    state->loadedFile.Clear();

    PPGLayout layout = prop.GetPPGLayout();
    PPGItem unloadButton = layout.GetItem(L"unload");
    state->unloadDisabled = state->loadedFile.IsEmpty();
    unloadButton.PutAttribute(siUIButtonDisable, CValue(state->unloadDisabled));
    ctxt.PutAttribute(L"Refresh", CValue(true));
  } else if (name == L"show_details" || name == L"show_items") {
    state->UpdateSectionVisibility();
    // The layout, and with it the button, is every page's of the type:
    // before this page redraws, the button shows what this page last set on
    // it (a refused run leaves it as it was, and so does its redraw).
    PPGLayout layout = prop.GetPPGLayout();
    PPGItem unloadButton = layout.GetItem(L"unload");
    unloadButton.PutAttribute(siUIButtonDisable, CValue(state->unloadDisabled));
    ctxt.PutAttribute(L"Refresh", CValue(true));
  } else if (name == L"language") {
    state->scriptLanguage = CString(param.GetValue(DBL_MAX));

    PPGLayout layout = prop.GetPPGLayout();
    PPGItem codeItem = layout.GetItem(L"code");
    codeItem.PutAttribute(siUILanguage, CValue(state->scriptLanguage));
    // As above: the shared button shows this page's record as it redraws.
    PPGItem unloadButton = layout.GetItem(L"unload");
    unloadButton.PutAttribute(siUIButtonDisable, CValue(state->unloadDisabled));
    ctxt.PutAttribute(L"Refresh", CValue(true));
  }
  return CStatus::OK;
}

// "run" pressed: the command reloads the file with the code, and the report
// shows the plug-in the host then has under the name it returned.
CStatus OnRunPressed(PPGEventContext& ctxt, const CustomProperty& prop, PageState* state) {
  // A run forgets any plug-in an earlier run left loaded.
  state->loadedFile.Clear();

  CString filepath(prop.GetParameterValue(L"filepath", DBL_MAX));
  CString code(prop.GetParameterValue(L"code", DBL_MAX));
  CString language(prop.GetParameterValue(L"language", DBL_MAX));
  bool unload = prop.GetParameterValue(L"unload", DBL_MAX);

  Application app;
  if (filepath.IsEmpty()) {
    app.LogMessage(L"The filepath is empty.", siErrorMsg);
    return CStatus::InvalidArgument;
  }

  // The command keeps the plug-in loaded so the report can be read from
  // it; the page unloads it afterwards when asked to.
  CValueArray args(4);
  args[0] = CValue(filepath);
  args[1] = CValue(code);
  args[2] = CValue(language);
  args[3] = CValue(false);
  CValue result;
  app.ExecuteCommand(L"Tovarin", args, result);

  // An empty name (the command failed) finds no plug-in, nor does the name
  // of one the code unloaded; one the code loaded again is found as the
  // host now has it.
  CString loadedName(result);
  CRefArray plugins = app.GetPlugins();
  Plugin plugin(plugins.GetItem(loadedName));

  if (!plugin.IsValid()) {
    // The grids keep the last report but are hidden.
    state->hasRun = false;
    state->UpdateSectionVisibility();
  } else {
    long major = 0;
    long minor = 0;
    plugin.GetVersion(major, minor);

    // One value per row of the details grid, in its row order.
    CValueArray details;
    details.Add(CValue(plugin.GetName()));
    details.Add(CValue(plugin.GetAuthor()));
    details.Add(CValue(major));
    details.Add(CValue(minor));
    details.Add(CValue(plugin.GetLanguage()));
    details.Add(CValue(static_cast<int>(plugin.GetOrigin())));
    details.Add(CValue(plugin.GetHelp()));
    details.Add(CValue(plugin.GetURL()));
    details.Add(CValue(plugin.GetEmail()));
    details.Add(CValue(JoinStrings(plugin.GetCategories(), L",")));

    // The details grid keeps its ten rows; only the cells change.
    CRef detailsRef = prop.GetParameterValue(L"details", DBL_MAX);
    GridData detailsGrid(detailsRef);
    detailsGrid.PutData(details);

    // One row per item, its cells in the grid's column order. Added in
    // order, like the details, not written by index: a write past the end
    // of the array would be dropped without a word.
    CRefArray pluginItems = plugin.GetItems();
    const long count = pluginItems.GetCount();
    CValueArray itemValues;
    for (long i = 0; i < count; ++i) {
      PluginItem item(pluginItems[i]);
      itemValues.Add(CValue(item.GetName()));
      itemValues.Add(CValue(item.GetType()));
      itemValues.Add(CValue(JoinStrings(item.GetCategories(), L",")));
      itemValues.Add(CValue(item.GetHelp()));
    }

    CRef itemsRef = prop.GetParameterValue(L"items", DBL_MAX);
    GridData itemsGrid(itemsRef);
    itemsGrid.BeginEdit();
    itemsGrid.PutRowCount(count);
    itemsGrid.PutData(itemValues);
    itemsGrid.EndEdit();

    state->hasRun = true;
    state->UpdateSectionVisibility();

    if (unload) {
      // Unload by the file the host loaded the plug-in from: the typed
      // path may differ from it in case or form (relative, variables,
      // links), and the host would then find nothing to unload.
      app.UnloadPlugin(plugin.GetFilename(), false);
    } else {
      state->loadedFile = plugin.GetFilename();
    }
  }

  PPGLayout layout = prop.GetPPGLayout();
  PPGItem unloadButton = layout.GetItem(L"unload");
  state->unloadDisabled = state->loadedFile.IsEmpty();
  unloadButton.PutAttribute(siUIButtonDisable, CValue(state->unloadDisabled));
  ctxt.PutAttribute(L"Refresh", CValue(true));
  return CStatus::OK;
}

// "unload" pressed: the plug-in a run left loaded is unloaded.
CStatus OnUnloadPressed(PPGEventContext& ctxt, const CustomProperty& prop, PageState* state) {
  if (!state->loadedFile.IsEmpty()) {
    Application app;
    app.UnloadPlugin(state->loadedFile, false);
    state->loadedFile.Clear();
  }
  // The report stays as it was: it still describes the unloaded plug-in.
  PPGLayout layout = prop.GetPPGLayout();
  PPGItem unloadButton = layout.GetItem(L"unload");
  state->unloadDisabled = state->loadedFile.IsEmpty();
  unloadButton.PutAttribute(siUIButtonDisable, CValue(state->unloadDisabled));
  ctxt.PutAttribute(L"Refresh", CValue(true));
  return CStatus::OK;
}

// A button pressed: "run" or "unload"; any other name needs nothing.
CStatus OnButtonClicked(PPGEventContext& ctxt, const RecordOf& recordOf) {
  CustomProperty prop(ctxt.GetSource());
  CString button(ctxt.GetAttribute(L"Button"));
  PageState* state = recordOf(prop);
  // No page of this property has opened to create its record: a button has
  // nothing to work on.
  if (state == nullptr) {
    return CStatus::OK;
  }

  if (button == L"run") {
    return OnRunPressed(ctxt, prop, state);
  }
  if (button == L"unload") {
    return OnUnloadPressed(ctxt, prop, state);
  }
  return CStatus::OK;
}

}  // namespace

XSIPLUGINCALLBACK CStatus TovarinProp_PPGEvent(CRef& in_ctxt) {
  PPGEventContext ctxt(in_ctxt);
  const siPPGEventID event = ctxt.GetEventID();

  // A property's record, made when its page first opened; null when none
  // was. An invalid reference equals every other invalid one, so a source
  // that is no property must not look: it would find the record of a
  // deleted one. The list it reads stays in `states`, where the page-open
  // event adds the first list and new records.
  PageStates* states = nullptr;
  const RecordOf recordOf = [&ctxt, &states](const CustomProperty& prop) -> PageState* {
    states = static_cast<PageStates*>(static_cast<void*>(ctxt.GetUserData()));
    if (states == nullptr || !prop.IsValid()) {
      return nullptr;
    }
    for (const std::unique_ptr<PageState>& record : *states) {
      if (record->ownerProperty.GetRef() == prop.GetRef()) {
        return record.get();
      }
    }
    return nullptr;
  };

  if (event == siOnInit) {
    return OnPageOpen(ctxt, recordOf, states);
  }
  if (event == siParameterChange) {
    return OnParameterChange(ctxt, recordOf);
  }
  if (event == siButtonClicked) {
    return OnButtonClicked(ctxt, recordOf);
  }
  // Page closing, tab changes and anything else need nothing.
  return CStatus::OK;
}
