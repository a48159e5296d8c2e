// The fixed layout of the main window and of the interval error window: every
// control's design name, its text at start, its rectangle in twips relative to
// its container and its font. The windows are built from this table and never
// move, resize or disable a control afterwards; only the notice hides while
// it is empty.
#pragma once

#include "Twips.h"

namespace zerbilo::ui {

enum class FontRole {
  Ui9,             // ＭＳ Ｐゴシック 9: the default of every Japanese text
  Ui8_25,          // ＭＳ Ｐゴシック 8.25: the path label
  Ui9_75,          // ＭＳ Ｐゴシック 9.75: the message of the error window
  Ui11_25Bold,     // ＭＳ Ｐゴシック 11.25 bold: the "×" separators
  Arial9_75Bold,   // the source size numbers
  Arial11_25Bold,  // the result size numbers
  Arial11_25,      // the grids
  System,          // the platform's default interface font
};

struct ControlLayout {
  const char* name;
  const char16_t* text;  // caption or text at start
  TwipsRect rect;
  FontRole font;
};

namespace form1 {

inline constexpr TwipsRect kClient{0, 0, 10755, 6225};

// Children of the client area, in the order they are stacked (later ones in front).
inline constexpr ControlLayout kFrame2{"Frame2", u"csvファイル情報", {120, 360, 3255, 1335}, FontRole::Ui9};
inline constexpr ControlLayout kLabel1{"Label1", u"CSVファイルプレビュー", {240, 1800, 2055, 375}, FontRole::Ui9};
inline constexpr ControlLayout kMSFlexGrid1{"MSFlexGrid1", u"", {240, 2040, 3375, 3495}, FontRole::Arial11_25};
inline constexpr ControlLayout kFrame1{"Frame1", u"設定", {3720, 2040, 1935, 2055}, FontRole::Ui9};
inline constexpr ControlLayout kOption1{"Option1", u"単純間引き", {3960, 2400, 1335, 255}, FontRole::Ui9};
inline constexpr ControlLayout kOption2{"Option2", u"平均間引き", {3960, 2760, 1335, 255}, FontRole::Ui9};
inline constexpr ControlLayout kText1{"Text1", u"", {4560, 3720, 495, 255}, FontRole::Ui9};
inline constexpr ControlLayout kCommand1{"Command1", u"間引くボタン", {3960, 4320, 1455, 585}, FontRole::Ui9};
inline constexpr ControlLayout kFrame3{"Frame3", u"結果情報", {5760, 360, 3255, 1335}, FontRole::Ui9};
inline constexpr ControlLayout kLabel3{"Label3", u"結果プレビュー", {5880, 1800, 2295, 375}, FontRole::Ui9};
inline constexpr ControlLayout kMSFlexGrid2{"MSFlexGrid2", u"", {5760, 2040, 3375, 3495}, FontRole::Arial11_25};
// In the free column at the right, above Help: opens the graph window.
inline constexpr ControlLayout kGraphButton{"GraphButton", u"グラフ", {9240, 4200, 1215, 375}, FontRole::Ui9};
inline constexpr ControlLayout kCommand3{"Command3", u"Help", {9240, 4800, 1215, 375}, FontRole::Ui9};
inline constexpr ControlLayout kCommand2{"Command2", u"終了", {9240, 5400, 1215, 375}, FontRole::Ui9};
inline constexpr ControlLayout kStatusBar1{"StatusBar1", u"", {0, 5850, 10755, 375}, FontRole::Ui9};

// Added in the design's free room: the lines kept above the data between the
// two information frames, a third mode in the settings frame below the other
// two, the text columns' choice below the Thin button, and in the status bar
// the button that stops a long command.
inline constexpr ControlLayout kKeepLinesLabel{"KeepLinesLabel", u"見出し行数", {3480, 480, 1095, 255}, FontRole::Ui9};
inline constexpr ControlLayout kKeepLinesBox{"KeepLinesBox", u"0", {3480, 780, 1080, 315}, FontRole::Ui9};
inline constexpr ControlLayout kKeepLinesAuto{"KeepLinesAuto", u"自動", {4620, 765, 795, 345}, FontRole::Ui9};
inline constexpr ControlLayout kOption3{"Option3", u"最大最小間引き", {3960, 3120, 1635, 255}, FontRole::Ui9};
inline constexpr ControlLayout kKeepTextCheck{
    "KeepTextCheck", u"文字列は先頭の値", {3720, 5040, 1935, 255}, FontRole::Ui9};
// In the free column at the right, above the graph button: what the reading
// or the thinning would otherwise lose unseen (lines above the data, fields
// dropped, text columns averaged to 0). It shows only while it has something
// to say.
inline constexpr ControlLayout kNotice{"Notice", u"", {9120, 360, 1560, 3720}, FontRole::Ui9};

// Children of Frame2 (the source file's information).
inline constexpr ControlLayout kLabel4{"Label4", u"ファイル名：", {120, 240, 975, 255}, FontRole::Ui9};
inline constexpr ControlLayout kLabel5{"Label5", u"", {960, 240, 2055, 735}, FontRole::Ui8_25};
inline constexpr ControlLayout kLabel6{"Label6", u"　列×行　：", {120, 840, 975, 375}, FontRole::Ui9};
inline constexpr ControlLayout kLabel7{"Label7", u"", {1080, 840, 375, 255}, FontRole::Arial9_75Bold};
inline constexpr ControlLayout kLabel9{"Label9", u"×", {1440, 840, 255, 375}, FontRole::Ui11_25Bold};
inline constexpr ControlLayout kLabel8{"Label8", u"", {1800, 840, 735, 375}, FontRole::Arial9_75Bold};

// Child of Frame1 (the settings).
inline constexpr ControlLayout kLabel2{"Label2", u"間引き間隔", {240, 1440, 1095, 255}, FontRole::Ui9};

// Children of Frame3 (the result's information).
inline constexpr ControlLayout kLabel12{"Label12", u"　列×行　：", {120, 840, 975, 255}, FontRole::Ui9};
inline constexpr ControlLayout kLabel10{"Label10", u"", {1200, 840, 495, 375}, FontRole::Arial11_25Bold};
inline constexpr ControlLayout kLabel13{"Label13", u"×", {1560, 840, 255, 255}, FontRole::Ui11_25Bold};
inline constexpr ControlLayout kLabel11{"Label11", u"", {1920, 840, 375, 375}, FontRole::Arial11_25Bold};

}  // namespace form1

namespace pls_value {

inline constexpr TwipsRect kClient{0, 0, 4140, 1185};

inline constexpr ControlLayout kPicture1{"Picture1", u"", {240, 240, 615, 615}, FontRole::System};
inline constexpr ControlLayout kLabel1{
    "Label1", u"　間引き間隔は、2以上の整数を指定してください。", {1080, 240, 2655, 375}, FontRole::Ui9_75};
inline constexpr ControlLayout kCommand1{"Command1", u"確認", {2760, 720, 1335, 375}, FontRole::System};

}  // namespace pls_value

}  // namespace zerbilo::ui
