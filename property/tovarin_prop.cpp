// TovarinProp's parameters and the layout of its page.
#include <cfloat>

#include "xsi.h"

using namespace XSI;

XSIPLUGINCALLBACK CStatus TovarinProp_Define(CRef& in_ctxt) {
  // The grid rows and columns the run report fills, in the order it writes them.
  static const wchar_t* const kDetailsRows[] = {
      L"Name",   L"Author", L"Major Version", L"Minor Version", L"Language",
      L"Origin", L"Help",   L"URL",           L"Email",         L"Categories",
  };
  static const wchar_t* const kItemsColumns[] = {L"Name", L"Type", L"Categories", L"Help"};

  Context ctxt(in_ctxt);
  CustomProperty prop(ctxt.GetSource());
  Parameter param;

  prop.AddParameter(L"filepath", CValue::siString, siPersistable, L"filepath", CString(),
                    CValue(CString()), param);

  // Each report section: its show switch, its warning text, then its grid.
  prop.AddParameter(L"show_details", CValue::siBool, siPersistable, L"show_details", CString(),
                    CValue(false), param);
  prop.AddParameter(
      L"warning_details", CValue::siString, siPersistable, L"warning_details", CString(),
      CValue(CString(L"You need to click the run button to see the plug-in details.")), param);
  Parameter details = prop.AddGridParameter(L"details");
  CRef detailsRef = details.GetValue(DBL_MAX);
  GridData detailsGrid(detailsRef);
  detailsGrid.BeginEdit();
  detailsGrid.PutColumnCount(1);
  detailsGrid.PutRowCount(10);
  for (long row = 0; row < 10; ++row) {
    detailsGrid.PutRowLabel(row, kDetailsRows[row]);
  }
  detailsGrid.EndEdit();

  prop.AddParameter(L"show_items", CValue::siBool, siPersistable, L"show_items", CString(),
                    CValue(false), param);
  prop.AddParameter(L"warning_items", CValue::siString, siPersistable, L"warning_items", CString(),
                    CValue(CString(L"You need to click the run button to see the plug-in items.")),
                    param);
  // One row per registered item; the run sets the row count.
  Parameter items = prop.AddGridParameter(L"items");
  CRef itemsRef = items.GetValue(DBL_MAX);
  GridData itemsGrid(itemsRef);
  itemsGrid.BeginEdit();
  itemsGrid.PutColumnCount(4);
  for (long column = 0; column < 4; ++column) {
    itemsGrid.PutColumnLabel(column, kItemsColumns[column]);
  }
  itemsGrid.EndEdit();

  prop.AddParameter(L"code", CValue::siString, siPersistable, L"code", CString(), CValue(CString()),
                    param);
  prop.AddParameter(L"language", CValue::siString, siPersistable, L"language", CString(),
                    CValue(CString()), param);
  prop.AddParameter(L"unload", CValue::siBool, siPersistable, L"unload", CString(), CValue(true),
                    param);
  return CStatus::OK;
}

XSIPLUGINCALLBACK CStatus TovarinProp_DefineLayout(CRef& in_ctxt) {
  Context ctxt(in_ctxt);
  PPGLayout layout(ctxt.GetSource());
  Application app;
  PPGItem item;

  // Start from nothing so a second build gives the same page, not two.
  layout.Clear();

  item = layout.AddItem(L"filepath", L"file path", siControlFilePath);
  item.PutAttribute(siUIInitialDir,
                    CValue(app.GetInstallationPath(siUserPath) + L"/Application/Plugins"));
  item.PutAttribute(siUIOpenFile, CValue(true));

  layout.AddGroup(L"plug-in details", true, 0);
  layout.AddItem(L"show_details", L"show details", siControlCheck);
  item = layout.AddItem(L"warning_details", L"warning details", siControlStatic);
  item.PutAttribute(siUICX, CValue(312));
  item = layout.AddItem(L"details", L"details", siControlGrid);
  item.PutAttribute(siUIGridColumnWidths, CValue(CString(L"90:385")));
  item.PutAttribute(siUIGridSelectionMode, CValue(2));
  item.PutAttribute(siUINoLabel, CValue(true));
  layout.EndGroup();

  layout.AddGroup(L"plug-in items", true, 0);
  layout.AddItem(L"show_items", L"show items", siControlCheck);
  item = layout.AddItem(L"warning_items", L"warning items", siControlStatic);
  item.PutAttribute(siUICX, CValue(308));
  item = layout.AddItem(L"items", L"items", siControlGrid);
  item.PutAttribute(siUIGridColumnWidths, CValue(CString(L"1:150:125:100:99")));
  item.PutAttribute(siUIGridSelectionMode, CValue(2));
  item.PutAttribute(siUINoLabel, CValue(true));
  layout.EndGroup();

  layout.AddGroup(L"script code", true, 0);
  item = layout.AddItem(L"code", L"code", siControlTextEditor);
  item.PutAttribute(siUICommentFont, CValue(CString(L"Courier New")));
  item.PutAttribute(siUIFont, CValue(CString(L"Courier New")));
  item.PutAttribute(siUIFontSize, CValue(11));
  item.PutAttribute(siUIHeight, CValue(250));
  item.PutAttribute(siUILineNumbering, CValue(true));
  item.PutAttribute(siUILineWrap, CValue(true));
  item.PutAttribute(siUINoLabel, CValue(true));
  // The page-open event fills the combo with the installed languages.
  item = layout.AddEnumControl(L"language", CValueArray(), L"script language", siControlCombo);
  item.PutAttribute(siUILabelPercentage, CValue(70));
  item.PutAttribute(siUILabelMinPixels, CValue(120));
  layout.EndGroup();

  // The check box and the button share the name "unload"; the check box is
  // the parameter's, the button reports itself by name in its event.
  layout.AddGroup(L"unload management", true, 0);
  layout.AddItem(L"unload", L"unload plug-in after code execution", siControlCheck);
  item = layout.AddButton(L"unload", L"unload");
  item.PutAttribute(siUICX, CValue(100));
  layout.EndGroup();

  // An empty group ahead of the run button in the last row.
  layout.AddRow();
  layout.AddGroup(CString(), true, 0);
  layout.EndGroup();
  item = layout.AddButton(L"run", L"run");
  item.PutAttribute(siUICX, CValue(100));
  layout.EndRow();
  return CStatus::OK;
}
