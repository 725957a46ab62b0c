// The main window's "General" view: the four DPI levels with their X and Y
// values, the X/Y and per-profile choices, the report rate and its Defaults.
#include <QButtonGroup>
#include <QCheckBox>
#include <QGraphicsDropShadowEffect>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <algorithm>
#include <utility>

#include "configurator/MainConfig.h"
#include "configurator/MainConfigViews.h"
#include "device/DMUnit.h"
#include "device/ProfileEncoders.h"
#include "toolkit/uiLanguage.h"

using namespace mainconfig;

namespace {

constexpr int kCpiMin = 100, kCpiMax = 3500, kCpiStep = 100;

// A DPI number box. A number typed past the top of the range is taken as
// the top: a plain spin box drops the keystroke that goes past it, so 5000
// typed would stand as 500.
class TCpiNumberBox : public QSpinBox {
 public:
  using QSpinBox::QSpinBox;

 protected:
  // When the base check rejects a text only because its digits pass the maximum, Intermediate
  // keeps the keystroke. With a maximum of 3500, typing 5000 gives "5000", which stays in the box
  // until fixup replaces it.
  QValidator::State validate(QString& text, int& pos) const override {
    const QValidator::State state = QSpinBox::validate(text, pos);
    return state == QValidator::Invalid && AboveRange(text) ? QValidator::Intermediate : state;
  }
  // Called when editing ends on an Intermediate text. An above-range number becomes the maximum,
  // so 5000 becomes 3500; every other text gets the spin box's own fixup.
  void fixup(QString& text) const override {
    if (AboveRange(text))
      text = textFromValue(maximum());
    else
      QSpinBox::fixup(text);
  }

 private:
  // Digits only (no sign, no separators) naming a number above the maximum.
  bool AboveRange(const QString& text) const {
    // Surrounding spaces are ignored, and an empty text is never above range.
    const QString digits = text.trimmed();
    if (digits.isEmpty()) return false;
    // Any sign, separator or other character gives false, so the base validation result stands for
    // such text.
    for (const QChar c : digits)
      if (c < u'0' || c > u'9') return false;
    bool ok = false;
    // toULongLong fails on a digit string too long for 64 bits. That case counts as above the
    // maximum, so the text still becomes the maximum.
    const qulonglong value = digits.toULongLong(&ok);
    return !ok || value > qulonglong(maximum());  // too long to read: above any range
  }
};

}  // namespace

// Every control built here for a DPI level carries its level index 0..3 in the "tag" property.
// LevelControlTable holds the rows by that same index.
void TMarvaneMain::CreateGeneralView() {
  QWidget* v = Layout1;
  caption(v, "LabelDPI", QStringLiteral("DPI"), QRect(20, 14, 200, 20), true);
  caption(v, "LabelX", QStringLiteral("X"), QRect(130, 38, 90, 16));
  caption(v, "LabelY", QStringLiteral("Y"), QRect(250, 38, 90, 16));
  const char* levelNames[4] = {"DPI1", "dpi2", "DPI3", "DPI4"};
  for (int i = 0; i < 4; ++i) {
    const int y = 58 + i * 40;
    auto* b = named(new QPushButton(v), levelNames[i]);
    b->setGeometry(20, y, 84, 28);
    // The checked look is not the source of truth: DODPIStateValueChangedEvent decides from the
    // level's stored state, and ShowLevels sets the check again.
    b->setCheckable(true);  // stays pressed
    b->setFocusPolicy(Qt::NoFocus);
    b->setProperty("tag", i);
    SetUiText(b, QStringLiteral("DPI%1").arg(i + 1));
    connect(b, &QPushButton::clicked, this, [this, i] { DODPIStateValueChangedEvent(i); });

    auto numberBox = [&](const QString& name, int x) {
      auto* box = new TCpiNumberBox(v);
      box->setObjectName(name);
      box->setRange(kCpiMin, kCpiMax);
      box->setSingleStep(kCpiStep);
      // valueChanged fires only on Enter, focus loss or the arrows, so a half-typed number such as
      // the 8 of 800 is never stored.
      box->setKeyboardTracking(false);  // one edit when the typing is done
      box->setGeometry(x, y, 100, 28);
      box->setProperty("tag", i);
      // The glow starts off; HighlightLevel switches it on for the selected level only.
      auto* glow = new QGraphicsDropShadowEffect(box);
      glow->setColor(QColor(0xe3, 0x26, 0x3a));
      glow->setOffset(0, 0);
      glow->setBlurRadius(14);
      glow->setEnabled(false);
      box->setGraphicsEffect(glow);
      // The filter is also installed on the box's child widgets, because events on the inner line
      // edit do not reach a filter set only on the box.
      box->installEventFilter(this);
      for (QObject* child : box->children())
        if (auto* w = qobject_cast<QWidget*>(child)) w->installEventFilter(this);
      connect(box, &QSpinBox::valueChanged, this, [this, box] { DOCpiValueChangeEvent(box); });
      return box;
    };
    TLevelControls row;
    row.Button = b;
    row.X = numberBox(QStringLiteral("X%1").arg(i + 1), 130);
    row.Y = numberBox(QStringLiteral("Y%1").arg(i + 1), 250);
    // The hidden, disabled XY box shows the level's hardware X value that ShowLevels copies in.
    // Its range 0..65535 covers a uint16_t.
    row.XY = named(new QSpinBox(v), QStringLiteral("XY%1").arg(i + 1).toLatin1().constData());
    row.XY->setRange(0, 65535);
    row.XY->setEnabled(false);
    row.XY->hide();
    LevelControlTable[i] = row;
  }

  // The hidden sliders follow the selected level through SetCpiTrackBars. Moving one writes into
  // that level's X or Y box through TrackBarCPIXChange.
  TrackBarCPIX = named(new QSlider(Qt::Horizontal, v), "TrackBarCPIX");
  TrackBarCPIY = named(new QSlider(Qt::Horizontal, v), "TrackBarCPIY");
  for (QSlider* bar : {TrackBarCPIX, TrackBarCPIY}) {
    bar->setRange(kCpiMin, kCpiMax);
    bar->setSingleStep(kCpiStep);
    bar->hide();
    connect(bar, &QSlider::valueChanged, this, [this, bar] { TrackBarCPIXChange(bar); });
  }

  // Of the three option boxes only this one is placed and shown. The other two stay hidden, but
  // ShowLevels still sets them and DOCpiAdvanceItemChangeEvent still reads them.
  CHKApplyDiffirentXY = named(new QCheckBox(v), "CHKApplyDiffirentXY");
  CHKApplyDiffirentXY->setGeometry(20, 222, 300, 22);
  SetUiText(CHKApplyDiffirentXY, QStringLiteral("Diffirent X/Y setting"));
  CHKAPPLYSETTINGEACHPROFILE = named(new QCheckBox(v), "CHKAPPLYSETTINGEACHPROFILE");
  SetUiText(CHKAPPLYSETTINGEACHPROFILE, QStringLiteral("Apply cpi setting for each profile"));
  CHKAPPLYSETTINGEACHPROFILE->hide();
  CHKApplyAccelaration = named(new QCheckBox(v), "CHKApplyAccelaration");
  SetUiText(CHKApplyAccelaration, QStringLiteral("Accelaration"));
  CHKApplyAccelaration->hide();
  for (QCheckBox* c : {CHKApplyDiffirentXY, CHKAPPLYSETTINGEACHPROFILE, CHKApplyAccelaration})
    connect(c, &QCheckBox::toggled, this, [this, c] { DOCpiAdvanceItemChangeEvent(c); });

  caption(v, "LabelReportRate", QStringLiteral("Report Rate"), QRect(20, 268, 200, 20), true);
  // The group makes the four rate radios exclusive, so at most one stays checked.
  FReportGroup = new QButtonGroup(this);
  const std::pair<QRadioButton**, const char*> rates[] = {
      {&RD125HZ, "125Hz"}, {&RD250HZ, "250Hz"}, {&RD500HZ, "500Hz"}, {&RD1000HZ, "1000Hz"}};
  int x = 20;
  for (auto [field, text] : rates) {
    auto* r = new QRadioButton(v);
    r->setObjectName(QStringLiteral("RD%1").arg(QString::fromLatin1(text).toUpper()));
    r->setGeometry(x, 298, 92, 22);
    SetUiText(r, QString::fromLatin1(text));
    FReportGroup->addButton(r);
    *field = r;
    x += 96;
    // toggled fires for the radio losing selection as well. Acting only on true gives one change
    // per click.
    connect(r, &QRadioButton::toggled, this, [this, r](bool on) {
      if (on) DoReportRateAndLightChangeEvent(r);  // only the radio that became selected
    });
  }

  BSBTNSENSDEFAULTS = NewSkinButton(v, "BSBTNSENSDEFAULTS", QStringLiteral("Defaults"), QRect(315, 370, 96, 28));
  SetStyleName(BSBTNSENSDEFAULTS, "MyMAINOKButtonStyle");
  connect(BSBTNSENSDEFAULTS, &QPushButton::clicked, this, &TMarvaneMain::BSBTNSENSDEFAULTSClick);
}

// ---------------------------------------------------------------------------
// DPI view

void TMarvaneMain::ShowLevels() {
  // Copies the profile's levels into the controls with their signals blocked, so the setValue and
  // setChecked calls do not call the change handlers back.
  TMOUSECONFIGINFO& c = DM().FCurrentProfileInfo.ConfigInfo;
  for (int i = 0; i < 4; ++i) {
    const TLevelControls& row = LevelControlTable[i];
    TCPISTATE& s = c.CPIState[i];
    TCPISTATE& h = c.HWCPIState[i];
    const QSignalBlocker b1(row.X), b2(row.Y), b3(row.XY), b4(row.Button);
    SetStyleName(row.Button, s.State == 1 ? "MyDPIBtnA" : "MyDPIBtn");
    row.X->setValue(s.X);
    row.Y->setValue(s.Y);
    row.XY->setValue(h.X);
    // Any nonzero state counts as enabled, and the soft and hardware states are both set to 0 or 1
    // here. So ShowLevels also writes to the configuration.
    const bool on = s.State != 0;
    row.Button->setChecked(on);
    row.X->setEnabled(on);
    row.Y->setEnabled(on);
    s.State = on ? 1 : 0;
    h.State = on ? 1 : 0;
  }
  const QSignalBlocker b1(CHKAPPLYSETTINGEACHPROFILE), b2(CHKApplyDiffirentXY), b3(CHKApplyAccelaration);
  CHKAPPLYSETTINGEACHPROFILE->setChecked(c.ApplyCPISettingEachProfile == 1);
  CHKApplyDiffirentXY->setChecked(c.ApplyDiffirentXY == 1);
  CHKApplyAccelaration->setChecked(c.ApplyAccelaration == 1);
}

// A level outside 0..3 leaves the sliders as they are. The blockers keep the slider moves from
// reaching TrackBarCPIXChange.
void TMarvaneMain::SetCpiTrackBars(int level) {
  if (level < 0 || level > 3) return;
  const QSignalBlocker bx(TrackBarCPIX), by(TrackBarCPIY);
  TrackBarCPIX->setValue(LevelControlTable[level].X->value());
  TrackBarCPIY->setValue(LevelControlTable[level].Y->value());
}

// Passing a level outside 0..3 turns every glow off.
void TMarvaneMain::HighlightLevel(int level) {
  for (int i = 0; i < 4; ++i)
    for (QSpinBox* box : {LevelControlTable[i].X, LevelControlTable[i].Y})
      if (auto* glow = qobject_cast<QGraphicsDropShadowEffect*>(box->graphicsEffect())) glow->setEnabled(i == level);
}

// The last SetCpiTrackBars call wins, so the view ends with level index 1, the second row,
// selected, highlighted and on the sliders.
void TMarvaneMain::uiCommandSetting1Commands1Execute() {
  ShowLevels();
  SetCpiTrackBars(0);
  SelectedCpiLevel = 1;
  HighlightLevel(1);
  SetCpiTrackBars(1);
}

void TMarvaneMain::DOCpiValueChangeEvent(QSpinBox* box) {
  // During start-up the values set into the boxes are not edits and are not stored.
  if (FInitlizing) return;
  const int t = box->property("tag").toInt();
  if (t < 0 || t > 3) return;
  TMOUSECONFIGINFO& c = DM().FCurrentProfileInfo.ConfigInfo;
  const bool isX = box == LevelControlTable[t].X;
  // The clamp keeps the value in 100..3500 before it is cut to uint16_t.
  const uint16_t value = static_cast<uint16_t>(std::clamp(box->value(), kCpiMin, kCpiMax));
  SelectedCpiLevel = t;
  // With different X/Y on, only the edited axis changes. With it off, both take the value: typing
  // 800 into the second row's Y box sets X and Y of level 1 to 800.
  if (c.ApplyDiffirentXY != 0) {
    (isX ? c.CPIState[t].X : c.CPIState[t].Y) = value;
  } else {
    c.CPIState[t].X = value;
    c.CPIState[t].Y = value;
  }
  // Both hardware axes get the step nearest the larger soft axis. With X 800 and Y 1200, both take
  // NearestCPIStep(1200).
  const uint16_t step = static_cast<uint16_t>(NearestCPIStep(std::max(c.CPIState[t].X, c.CPIState[t].Y)));
  c.HWCPIState[t].X = step;
  c.HWCPIState[t].Y = step;
  c.HWCPIState[t].State = c.CPIState[t].State;
  DM().SaveBackToCurrentProfileInfo();
  // Redrawing shows the other axis's box when both axes took the value.
  ShowLevels();
  SetCpiTrackBars(t);
  SettingsChanged = true;
}

// Only selects a level for the glow and sliders; no value or state changes.
void TMarvaneMain::X1Click(int tag) {
  if (tag < 0 || tag > 3) return;
  SelectedCpiLevel = tag;
  HighlightLevel(tag);
  SetCpiTrackBars(tag);
}

void TMarvaneMain::DODPIStateValueChangedEvent(int t) {
  if (t < 0 || t > 3) return;
  TMOUSECONFIGINFO& c = DM().FCurrentProfileInfo.ConfigInfo;
  // The level's own state decides (the button only mirrors it): a click
  // switches an enabled level off and a disabled one on.
  if (c.CPIState[t].State == 0) {
    c.CPIState[t].State = 1;
  } else {
    bool another = false;
    for (int j = 0; j < 4; ++j)
      if (j != t && c.CPIState[j].State != 0) another = true;
    if (another) {
      c.CPIState[t].State = 0;
    } else {
      // The last enabled level stays on.
      const QSignalBlocker block(LevelControlTable[t].Button);
      LevelControlTable[t].Button->setChecked(true);
      PumpMessages();
    }
  }
  // The current index becomes the first enabled level. If levels 0 and 2 are on and level 0 is
  // switched off, it becomes 2.
  for (int i = 0; i < 4; ++i)
    if (c.CPIState[i].State == 1) {
      c.CurrentCPIIndex = i;
      break;
    }
  ShowLevels();
  // The level count is set to 4 whichever levels are enabled.
  c.CPILevel = 4;
  DM().SaveBackToCurrentProfileInfo();
  SettingsChanged = true;
}

void TMarvaneMain::TrackBarCPIXChange(QSlider* bar) {
  const int t = SelectedCpiLevel;
  if (t < 0 || t > 3) return;
  QSpinBox* box = bar == TrackBarCPIX ? LevelControlTable[t].X : LevelControlTable[t].Y;
  {
    // Setting the box while blocked and then calling the handler directly stores each slider move
    // exactly once.
    const QSignalBlocker block(box);
    box->setValue(bar->value());
  }
  DOCpiValueChangeEvent(box);
}

void TMarvaneMain::DOCpiAdvanceItemChangeEvent(QObject* sender) {
  if (FInitlizing) return;
  TMOUSECONFIGINFO& c = DM().FCurrentProfileInfo.ConfigInfo;
  if (sender == CHKApplyDiffirentXY) c.ApplyDiffirentXY = CHKApplyDiffirentXY->isChecked() ? 1 : 0;
  // The per-profile flag is read from its check box on every call, whichever box sent it. The
  // other two flags change only when their own box is the sender.
  c.ApplyCPISettingEachProfile = CHKAPPLYSETTINGEACHPROFILE->isChecked() ? 1 : 0;
  if (sender == CHKApplyAccelaration) c.ApplyAccelaration = CHKApplyAccelaration->isChecked() ? 1 : 0;
  DM().SaveBackToCurrentProfileInfo();
  SettingsChanged = true;
}

// ---------------------------------------------------------------------------
// Defaults

void TMarvaneMain::BSBTNSENSDEFAULTSClick() {
  // Showing the report rate and light again sends the preview.
  if (DeviceSequenceRunning()) return;
  // CPI first: restore, store and redraw the DPI view; then the report rate: restore, store and
  // redraw the rate and light view.
  DM().RestoreToDefaultCPISetting();
  DM().SaveBackToCurrentProfileInfo();
  uiCommandSetting1Commands1Execute();
  DM().RestoreToDefaultReportRateSetting();
  // Stored as well, so a switch of profile before Apply keeps it.
  DM().SaveBackToCurrentProfileInfo();
  ShowReportAndLight();
  SettingsChanged = true;
}
