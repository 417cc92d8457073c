// The host's enumerations and named constants.
#pragma once

namespace XSI {

// Every enumeration has a fixed int underlying type: the host passes numbers
// it does not know yet (a newer host's event ids) and they must fit.

// Log message severities.
enum siSeverityType : int {
  siFatalMsg = 1,
  siErrorMsg = 2,
  siWarningMsg = 4,
  siInfoMsg = 8,
  siVerboseMsg = 16,
  siCommentMsg = 32,
};

// Where the host keeps things; also a plug-in's origin.
enum siInstallationPath : int {
  siFactoryPath = 0,
  siUserPath = 1,
  siWorkgroupPath = 2,
  siAddonPath = 3,
  siUserAddonPath = 4,
  siWorkgroupAddonPath = 5,
  siUnknownPath = 6,
  siCustomPath = 7,
};

// Parameter capability flags.
enum siCapabilities : int {
  siAnimatable = 1,
  siReadOnly = 2,
  siPersistable = 4,
  siNotInspectable = 8,  // kept off the property page
  siSilent = 16,
  siNotPresetPersistable = 128,
};

// Property page events.
enum siPPGEventID : int {
  siOnInit = 1,
  siOnClosed = 2,
  siParameterChange = 3,
  siButtonClicked = 4,
  siTabChange = 5,
};

// Page layout item kinds, as PPGItem::GetType reports them.
enum siPPGItemType : int {
  siItemParameter = 0,
  siItemButton = 1,
  siItemGroup = 2,
  siItemGroupEnd = 3,
  siItemRow = 4,
  siItemRowEnd = 5,
};

// Control types of page items.
constexpr const wchar_t* siControlCheck = L"Check";
constexpr const wchar_t* siControlCombo = L"Combo";
constexpr const wchar_t* siControlEdit = L"Edit";
constexpr const wchar_t* siControlFilePath = L"FilePath";
constexpr const wchar_t* siControlGrid = L"Grid";
constexpr const wchar_t* siControlNumber = L"Number";
constexpr const wchar_t* siControlStatic = L"Static";
constexpr const wchar_t* siControlTextEditor = L"TextEditor";

// Attributes of page items.
constexpr const wchar_t* siUIButtonDisable = L"ButtonDisable";
constexpr const wchar_t* siUICommentFont = L"CommentFont";
constexpr const wchar_t* siUICX = L"CX";
constexpr const wchar_t* siUIFont = L"Font";
constexpr const wchar_t* siUIFontSize = L"FontSize";
constexpr const wchar_t* siUIGridColumnWidths = L"GridColumnWidths";
constexpr const wchar_t* siUIGridSelectionMode = L"GridSelectionMode";
constexpr const wchar_t* siUIHeight = L"Height";
constexpr const wchar_t* siUIInitialDir = L"InitialDir";
constexpr const wchar_t* siUILabelMinPixels = L"LabelMinPixels";
constexpr const wchar_t* siUILabelPercentage = L"LabelPercentage";
constexpr const wchar_t* siUILanguage = L"Language";
constexpr const wchar_t* siUILineNumbering = L"LineNumbering";
constexpr const wchar_t* siUILineWrap = L"LineWrap";
constexpr const wchar_t* siUINoLabel = L"NoLabel";
constexpr const wchar_t* siUIOpenFile = L"OpenFile";

}  // namespace XSI
