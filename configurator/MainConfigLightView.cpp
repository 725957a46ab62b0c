// The main window's "Light" view: breathing speed and colour, shown on the
// mouse at once (the LED preview), with its Defaults; and the report-rate
// and light changes both views hand in.
#include <QButtonGroup>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <tuple>

#include "configurator/MainConfig.h"
#include "configurator/MainConfigViews.h"
#include "device/DMUnit.h"
#include "toolkit/uiLanguage.h"

using namespace mainconfig;

namespace {

// One colour as the swatches and the current-colour picture show it; the
// chosen swatch carries a white ring.
QImage swatchPicture(uint32_t argb, int size, bool chosen = false) {
  // A premultiplied image filled transparent keeps the corners outside the rounded square clear.
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(0x07, 0x08, 0x0a), 2));
  p.setBrush(QColor::fromRgba(argb));
  p.drawRoundedRect(QRectF(1, 1, size - 2, size - 2), 4, 4);
  // A faint white line just under the top edge, on every swatch.
  p.setPen(QPen(QColor(255, 255, 255, 60), 1));
  p.drawLine(QPointF(4, 2.5), QPointF(size - 4, 2.5));
  // The ring for the chosen swatch sits 3 pixels inside the border.
  if (chosen) {
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(0xf2, 0xf2, 0xf2), 2));
    p.drawRoundedRect(QRectF(3, 3, size - 6, size - 6), 3, 3);
  }
  return image;
}

}  // namespace

void TMarvaneMain::CreateLightView() {
  QWidget* v = Layout2;
  caption(v, "LabelBreathing", QStringLiteral("Breathing"), QRect(20, 14, 300, 20), true);
  FBreathGroup = new QButtonGroup(this);
  // Each row gives the member to fill, the object name, the label text and the position.
  const std::tuple<QRadioButton**, const char*, const char*, QPoint> breath[] = {
      {&rlow, "rlow", "Low Speed", {20, 46}},
      {&rMedium, "rMedium", "Medium Speed", {210, 46}},
      {&rHigh, "rHigh", "High Speed", {20, 80}},
      {&rClose, "rClose", "Closed", {210, 80}}};
  for (auto [field, name, text, at] : breath) {
    auto* r = named(new QRadioButton(v), name);
    r->setGeometry(at.x(), at.y(), 180, 22);
    SetUiText(r, QString::fromLatin1(text));
    FBreathGroup->addButton(r);
    *field = r;
    // As with the rates, only the radio that became selected hands in a change.
    connect(r, &QRadioButton::toggled, this, [this, r](bool on) {
      if (on) DoReportRateAndLightChangeEvent(r);
    });
  }

  caption(v, "LabelColor", QStringLiteral("Color"), QRect(20, 130, 300, 20), true);
  for (int i = 0; i < 6; ++i) {
    auto* s = named(new QPushButton(v), QStringLiteral("C%1").arg(i + 1).toLatin1().constData());
    s->setGeometry(20 + i * 46, 166, 36, 36);
    s->setFocusPolicy(Qt::NoFocus);
    s->setProperty("tag", i);
    s->setFlat(true);
    // Checked only by the view: the swatch of the profile's colour, if any.
    s->setCheckable(true);
    QIcon icon;
    icon.addPixmap(QPixmap::fromImage(swatchPicture(kSwatchColors[i], 36)), QIcon::Normal, QIcon::Off);
    icon.addPixmap(QPixmap::fromImage(swatchPicture(kSwatchColors[i], 36, true)), QIcon::Normal, QIcon::On);
    s->setIcon(icon);
    s->setIconSize(QSize(36, 36));
    s->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; padding: 0; }"));
    // The swatch index goes to DOLightColorSelectionEvent, which checks it against 0..5.
    connect(s, &QPushButton::clicked, this, [this, i] { DOLightColorSelectionEvent(i); });
  }
  ImageLightColor = named(new QLabel(v), "ImageLightColor");
  ImageLightColor->setGeometry(330, 150, 68, 68);

  RDLIGHTOFF = named(new QRadioButton(v), "RDLIGHTOFF");
  SetUiText(RDLIGHTOFF, QStringLiteral("Turn Off"));
  RDLIGHTON = named(new QRadioButton(v), "RDLIGHTON");
  SetUiText(RDLIGHTON, QStringLiteral("Turn On"));
  FLightGroup = new QButtonGroup(this);
  for (QRadioButton* r : {RDLIGHTOFF, RDLIGHTON}) {
    FLightGroup->addButton(r);
    r->hide();
    connect(r, &QRadioButton::toggled, this, [this, r](bool on) {
      if (on) DoReportRateAndLightChangeEvent(r);
    });
  }
  TrackBarLIGHTSPEED = named(new QSlider(Qt::Horizontal, v), "TrackBarLIGHTSPEED");
  TrackBarLIGHTSPEED->setRange(1, 3);
  TrackBarLIGHTSPEED->hide();
  connect(TrackBarLIGHTSPEED, &QSlider::valueChanged, this,
          [this] { DoReportRateAndLightChangeEvent(TrackBarLIGHTSPEED); });
  // The hidden fire count (1..60) and delay (10..250 in steps of 10) are shown by
  // ShowReportAndLight and stored by DoReportRateAndLightChangeEvent.
  NBFIRECOUNT = named(new QSpinBox(v), "NBFIRECOUNT");
  NBFIRECOUNT->setRange(1, 60);
  NBFireDelay = named(new QSpinBox(v), "NBFireDelay");
  NBFireDelay->setRange(10, 250);
  NBFireDelay->setSingleStep(10);
  for (QSpinBox* box : {NBFIRECOUNT, NBFireDelay}) {
    box->hide();
    connect(box, &QSpinBox::valueChanged, this, [this, box] { DoReportRateAndLightChangeEvent(box); });
  }

  BSBTNADVDEFAULTS = NewSkinButton(v, "BSBTNADVDEFAULTS", QStringLiteral("Defaults"), QRect(315, 370, 96, 28));
  SetStyleName(BSBTNADVDEFAULTS, "MyMAINOKButtonStyle");
  connect(BSBTNADVDEFAULTS, &QPushButton::clicked, this, &TMarvaneMain::BSBTNADVDEFAULTSClick);
}

// ---------------------------------------------------------------------------
// Report rate and light

void TMarvaneMain::SendLedPreview() {
  // A device sequence like the others: the window keeps painting while the
  // mouse takes it, and a silent mouse is told in the window.
  if (seq) seq->LedPreview();
}

// The handler works out from the sender which setting changed; the profile is stored again at the
// end for every sender.
void TMarvaneMain::DoReportRateAndLightChangeEvent(QObject* sender) {
  if (FInitlizing) return;
  TMOUSECONFIGINFO& c = DM().FCurrentProfileInfo.ConfigInfo;
  TLEDCONFIG& led = c.LEDConfig;
  auto afterPreview = [this] {
    if (seq) seq->LedPreview(100);
  };
  // The rate follows whichever of the four radios is checked. The exclusive group leaves one at
  // most.
  if (sender == RD125HZ || sender == RD250HZ || sender == RD500HZ || sender == RD1000HZ) {
    if (RD125HZ->isChecked()) c.ReportRate = 125;
    if (RD250HZ->isChecked()) c.ReportRate = 250;
    if (RD500HZ->isChecked()) c.ReportRate = 500;
    if (RD1000HZ->isChecked()) c.ReportRate = 1000;
  } else if (sender == rClose) {
    if (rClose->isChecked()) {
      // Closed stores the light as off, with brightness and breathing speed 0. ShowReportAndLight
      // reads brightness 0 back as Closed.
      c.WheelLedOnOff = 0;
      led.BRIGHT_LEVEL = 0;
      led.BREATH_SPEED = 0;
    } else {
      c.WheelLedOnOff = 1;
      led.BRIGHT_LEVEL = 3;
      led.BREATH_SPEED = 1;
    }
    DM().SaveBackToCurrentProfileInfo();
    afterPreview();
  } else if (sender == rlow || sender == rMedium || sender == rHigh) {
    c.WheelLedOnOff = 1;
    // After Closed the brightness is 0, so picking a speed restores it to 3; a nonzero brightness
    // is kept.
    if (led.BRIGHT_LEVEL == 0) led.BRIGHT_LEVEL = 3;
    if (rlow->isChecked()) led.BREATH_SPEED = 1;
    if (rMedium->isChecked()) led.BREATH_SPEED = 2;
    if (rHigh->isChecked()) led.BREATH_SPEED = 3;
    DM().SaveBackToCurrentProfileInfo();
    afterPreview();
  } else if (sender == NBFireDelay) {
    c.FireKeySpeed = NBFireDelay->value();
  } else if (sender == NBFIRECOUNT) {
    c.FireKeyCount = NBFIRECOUNT->value();
  }
  DM().SaveBackToCurrentProfileInfo();
  SettingsChanged = true;
}

void TMarvaneMain::DOLightColorSelectionEvent(int t) {
  // An index outside 0..5, or a click during start-up, changes nothing.
  if (FInitlizing || t < 0 || t > 5) return;
  ShowLightColor(FLight_Colors[t].Color, t);
  TLEDCONFIG& led = DM().FCurrentProfileInfo.ConfigInfo.LEDConfig;
  const QColor colour = QColor::fromRgba(FLight_Colors[t].Color);
  // Only red, green and blue are stored; the swatch's alpha is dropped.
  led.R = static_cast<uint8_t>(colour.red());
  led.G = static_cast<uint8_t>(colour.green());
  led.B = static_cast<uint8_t>(colour.blue());
  DM().SaveBackToCurrentProfileInfo();
  SettingsChanged = true;
  // The preview goes out only after the new colour is stored in the profile.
  SendLedPreview();
}

void TMarvaneMain::ShowReportAndLight() {
  const TMOUSECONFIGINFO& c = DM().FCurrentProfileInfo.ConfigInfo;
  // The blockers keep setChecked from reaching DoReportRateAndLightChangeEvent, so showing stores
  // nothing.
  const QSignalBlocker r1(RD125HZ), r2(RD250HZ), r3(RD500HZ), r4(RD1000HZ);
  switch (c.ReportRate) {
    case 250: RD250HZ->setChecked(true); break;
    case 500: RD500HZ->setChecked(true); break;
    case 1000: RD1000HZ->setChecked(true); break;
    // Any stored rate other than 250, 500 or 1000 shows as 125Hz.
    default: RD125HZ->setChecked(true); break;
  }
  const QSignalBlocker l1(rlow), l2(rMedium), l3(rHigh), l4(rClose);
  const TLEDCONFIG& led = c.LEDConfig;
  // Brightness 0 means Closed. Otherwise speed 1 is Low, speed 3 is High, and any other speed
  // shows as Medium.
  if (led.BRIGHT_LEVEL == 0)
    rClose->setChecked(true);
  else if (led.BREATH_SPEED == 1)
    rlow->setChecked(true);
  else if (led.BREATH_SPEED == 3)
    rHigh->setChecked(true);
  else
    rMedium->setChecked(true);
  // Rebuilds an opaque ARGB value from the stored RGB, for comparison with the swatch colours.
  const uint32_t colour = 0xFF000000u | uint32_t(led.R) << 16 | uint32_t(led.G) << 8 | led.B;
  // The match stays -1 when no swatch holds the colour; ShowLightColor then unchecks every swatch.
  int match = -1;
  for (int i = 0; i < 6; ++i)
    if (FLight_Colors[i].Color == colour) {
      match = i;
      break;
    }
  if (match >= 0) SendLedPreview();
  // The mouse glows in the profile's colour whether or not a swatch holds it.
  ShowLightColor(colour, match);
  const QSignalBlocker f1(NBFireDelay), f2(NBFIRECOUNT);
  NBFireDelay->setValue(c.FireKeySpeed);
  NBFIRECOUNT->setValue(c.FireKeyCount);
}

void TMarvaneMain::ShowLightColor(uint32_t argb, int swatch) {
  // The large picture always shows the given colour. Only the swatch with the given index is
  // checked, and empty swatch entries are skipped.
  ImageLightColor->setPixmap(QPixmap::fromImage(swatchPicture(argb, 68)));
  for (int i = 0; i < 6; ++i)
    if (QPushButton* s = FLight_Colors[i].Swatch) s->setChecked(i == swatch);
}

void TMarvaneMain::uiCommandSetting1Commands4Execute() { ShowReportAndLight(); }

// ---------------------------------------------------------------------------
// Defaults

void TMarvaneMain::BSBTNADVDEFAULTSClick() {
  // It restores the light, which the preview shows on the mouse.
  if (DeviceSequenceRunning()) return;
  // Restores the light and the report rate defaults, stores them in the profile and redraws both
  // the radios and the colour.
  DM().RestoreToDefaultLightAndReportAdvancedSetting();
  DM().SaveBackToCurrentProfileInfo();
  ShowReportAndLight();
  SettingsChanged = true;
}
