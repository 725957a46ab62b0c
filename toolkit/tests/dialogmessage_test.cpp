/*
 * Tests the modal message dialog in two ways. Most tests drive a real modal instance, queuing an
 * action with WhenModal and then calling ShowMessageDialog; others build a TFrmMessageDialog
 * directly to check its layout and how it fits text. SetUp points the image database at an empty
 * temporary skin and removes any translation table, so each dialog starts from its built-in
 * picture and untranslated buttons. TearDown clears the answer hook and the table again. The
 * checks cover the 1/2 result contract, eliding and wrapping of texts, growth of the window for
 * long messages, and the hook that answers without a window.
 */
#include "toolkit/dialogmessage.h"
#include "toolkit/testing/ModalWait.h"

#include "toolkit/ImageDataBaseUnit.h"
#include "toolkit/uiLanguage.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include "platform/testing/QtTestEnvironment.h"

namespace {

MOUSE_QT_TEST_ENVIRONMENT(QApplication);

class MessageDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The temporary directory serves as the skin path, so the test stops before any dialog is made
    // if it could not be created.
    ASSERT_TRUE(skin_.isValid());
    // The directory holds no background/dlg-back.png, so each dialog keeps the 478 x 292 picture
    // it draws itself.
    ImageDataBase().SetImageBasePath(skin_.path());  // an empty skin
    // A table left by an earlier test would translate the buttons, and the text checks expect
    // plain OK and CANCEL.
    RemoveTranslationTable();
  }
  void TearDown() override {
    // Without the reset, a hook set by TestsCanAnswerWithoutAWindow would keep later
    // ShowMessageDialog calls from opening a window.
    SetMessageDialogAnswer({});
    RemoveTranslationTable();
  }

  // Runs the real dialog and acts on it once it is shown and modal.
  static int runWith(const std::function<void(TFrmMessageDialog*)>& act,
                     const QString& third = QString()) {
    // The action is queued before ShowMessageDialog because that call blocks in the modal loop
    // until the dialog closes. Each action must therefore close the dialog itself, or the call
    // never returns.
    WhenModal<TFrmMessageDialog>(act);
    return ShowMessageDialog("Title", "Text", third);
  }

  QTemporaryDir skin_;
};

TEST_F(MessageDialogTest, ButtonsAndClosingGiveOneOrTwo) {
  // OK alone gives 1, and the other three ways of closing each give 2, which keeps the "unless 2"
  // rule of the result enum.
  EXPECT_EQ(runWith([](TFrmMessageDialog* d) { d->BTNOK->click(); }), 1);
  EXPECT_EQ(runWith([](TFrmMessageDialog* d) { d->BTNCANCEL->click(); }), 2);
  EXPECT_EQ(runWith([](TFrmMessageDialog* d) { QTest::keyClick(d, Qt::Key_Escape); }), 2);
  EXPECT_EQ(runWith([](TFrmMessageDialog* d) { d->close(); }), 2);
}

TEST_F(MessageDialogTest, WindowTitleIsTheMessagesTitle) {
  QString title;
  runWith([&](TFrmMessageDialog* d) {
    // Read inside the action, while the dialog is still open and shown.
    title = d->windowTitle();
    d->BTNOK->click();
  });
  EXPECT_EQ(title, "Title");
}

TEST_F(MessageDialogTest, LongThirdLineKeepsBothEnds) {
  // 40 letters followed by a path-like tail make the line wider than the 300 px third-line label,
  // so it must be shortened.
  const QString third = QString(40, QLatin1Char('x')) + "/Macro1.macro: Permission denied";
  QString shown, tip;
  int width = 0, room = 0;
  runWith(
      [&](TFrmMessageDialog* d) {
        shown = d->LabelText1->text();
        tip = d->LabelText1->toolTip();
        width = QFontMetrics(d->LabelText1->font()).horizontalAdvance(shown);
        room = d->LabelText1->width();
        d->BTNOK->click();
      },
      third);
  // Both ends survive, so the text was shortened in its middle. The width check proves that the
  // result fits the label, and the tooltip still holds the whole line.
  EXPECT_TRUE(shown.endsWith("denied")) << shown.toStdString();
  EXPECT_TRUE(shown.startsWith("xx")) << shown.toStdString();
  EXPECT_LE(width, room);
  EXPECT_EQ(tip, third);
}

TEST_F(MessageDialogTest, EnterDoesNothing) {
  bool stillOpen = false;
  const int result = runWith([&stillOpen](TFrmMessageDialog* d) {
    // Return, Enter and Space reach the overridden keyPressEvent; none of them may close the
    // dialog or press a button.
    QTest::keyClick(d, Qt::Key_Return);
    QTest::keyClick(d, Qt::Key_Enter);
    QTest::keyClick(d, Qt::Key_Space);
    stillOpen = d->isVisible();
    d->BTNCANCEL->click();
  });
  EXPECT_TRUE(stillOpen);
  EXPECT_EQ(result, 2);
}

TEST_F(MessageDialogTest, ShowsTheTextsAsGivenAndTranslatesOnlyItsButtons) {
  // "Title" also has an entry, yet the title label must keep "Title": the texts are shown as given
  // and only the buttons go through the table. The table is installed before the dialog is built
  // so the buttons pick it up.
  InstallTranslationTable({"OK=Aceptar", "CANCEL=Cancelar", "Title=Titulo"});
  QString title, text, third, ok, cancel;
  Qt::WindowFlags flags;
  QSize size;
  runWith([&](TFrmMessageDialog* d) {
    title = d->LabelTitle->text();
    text = d->LabelText->text();
    third = d->LabelText1->text();
    ok = d->BTNOK->text();
    cancel = d->BTNCANCEL->text();
    flags = d->windowFlags();
    size = d->size();
    // ShowMessageDialog sets this flag on the dialog it shows.
    EXPECT_TRUE(d->FCreateByOther);
    d->BTNOK->click();
  });
  EXPECT_EQ(title, "Title");
  EXPECT_EQ(text, "Text");
  EXPECT_EQ(third, "");
  EXPECT_EQ(ok, "Aceptar");
  EXPECT_EQ(cancel, "Cancelar");
  EXPECT_TRUE(flags & Qt::FramelessWindowHint);
  // A short message keeps kClientWidth x kClientHeight, with no growth.
  EXPECT_EQ(size, QSize(488, 302));
}

TEST_F(MessageDialogTest, LayoutMatchesTheSkin) {
  TFrmMessageDialog d;
  // These rectangles belong to a dialog that was never given texts: the fixed places that match
  // the skin picture.
  EXPECT_EQ(d.LabelTitle->geometry(), QRect(55, 35, 378, 31));
  EXPECT_EQ(d.LabelText->geometry(), QRect(95, 106, 363, 43));
  EXPECT_EQ(d.LabelText1->geometry(), QRect(110, 155, 300, 18));
  EXPECT_EQ(d.BTNOK->geometry(), QRect(252, 245, 80, 20));
  EXPECT_EQ(d.BTNCANCEL->geometry(), QRect(347, 245, 80, 20));
  // 478 x 292 is the 488 x 302 window less the 5 px rim on each side.
  EXPECT_EQ(d.ImageMain.size(), QSize(478, 292));  // the picture drawn without a skin
}

TEST_F(MessageDialogTest, SkinPictureIsTakenFromTheCacheOnce) {
  ASSERT_TRUE(QDir(skin_.path()).mkpath("background"));
  const QString file = skin_.path() + "/background/dlg-back.png";
  QImage picture(478, 292, QImage::Format_ARGB32);
  picture.fill(Qt::darkCyan);
  // The skin file exists only for the first dialog. It is deleted before the second dialog is
  // built, so that dialog can only get the same colour from the image database's cache.
  ASSERT_TRUE(picture.save(file));
  {
    TFrmMessageDialog first;
    EXPECT_EQ(first.ImageMain.pixelColor(10, 10), QColor(Qt::darkCyan));
  }
  ASSERT_TRUE(QFile::remove(file));
  TFrmMessageDialog second;
  EXPECT_EQ(second.ImageMain.pixelColor(10, 10), QColor(Qt::darkCyan));
}

TEST_F(MessageDialogTest, LongTextsWrapInsideTheirBox) {
  TFrmMessageDialog d;
  const QString text =
      "Are you sure you want to reset the current settings of every profile back to the "
      "values the mouse was installed with? This cannot be undone.";
  d.SetTexts("RESET", text, "Macro will be retained");
  EXPECT_TRUE(d.LabelText->wordWrap());
  // The 363 px width matches LabelText, and the 1000 px height leaves room so that boundingRect
  // reports the full wrapped height, which must fit the label's 43 px.
  const QRect needed = QFontMetrics(d.LabelText->font())
                           .boundingRect(QRect(0, 0, 363, 1000), Qt::AlignCenter | Qt::TextWordWrap, text);
  EXPECT_LE(needed.height(), 43);
}

// The warnings the configurator gives when settings could not be stored:
// long lists of names, long paths without a space, several reasons.
const char* const kSaveFailures[] = {
    "Not saved: ProfileSettingGroup.pfd, ALLPROFILE.pfd, Profile 1, Profile 2, Profile 3, Profile 4, "
    "Profile 5 (attempt to write a readonly database)",
    "Not saved: /home/player/Documents/Gaming Mouse/Profiles/Profile1.pfd, "
    "/home/player/Documents/Gaming Mouse/Profiles/Profile2.pfd, "
    "/home/player/Documents/Gaming Mouse/Profiles/Profile3.pfd, "
    "/home/player/Documents/Gaming Mouse/Profiles/Profile4.pfd (Permission denied)",
    "Not saved: ALLPROFILE.pfd, QRX7714ProfileDef.pfd (database is locked)\n"
    "Not saved: /home/player/Documents/Gaming Mouse/Profiles/Profile3.pfd (No space left on device)\n"
    "Not saved, never loaded: Profile 4, Profile 5",
    "Not saved: /home/player/.local/share/marvane/settings/QRX7714ProfileDef.pfd.partial-write, "
    "/home/player/.local/share/marvane/settings/QRX7714ProfileTest.pfd.partial-write, "
    "/home/player/.local/share/marvane/settings/ALLPROFILE.pfd.partial-write (disk I/O error)",
    "Not saved: ProfileSettingGroup.pfd (database is locked)\n"
    "Not saved: ALLPROFILE.pfd (disk I/O error)\n"
    "Not saved: Profile 1, Profile 2 (No space left on device)\n"
    "Not saved: /home/player/Documents/Gaming Mouse/Profiles/Profile5.pfd (Read-only file system)\n"
    "Not saved, never loaded: Profile 3, Profile 4",
};

TEST_F(MessageDialogTest, EverySaveFailureShowsWhole) {
  for (const char* failure : kSaveFailures) {
    const QString text = QString::fromUtf8(failure);
    QRect label, needed, third, ok, window, screen;
    QString tip;
    // A fresh action is queued for each failure, because each ShowMessageDialog call runs one
    // modal loop.
    WhenModal<TFrmMessageDialog>([&](TFrmMessageDialog* d) {
      label = d->LabelText->geometry();
      // Measured against the label's contents rectangle and its current text, so it checks what
      // the label draws after the dialog has fitted the message.
      needed = QFontMetrics(d->LabelText->font())
                   .boundingRect(QRect(QPoint(0, 0), d->LabelText->contentsRect().size()),
                                 Qt::AlignCenter | Qt::TextWordWrap, d->LabelText->text());
      third = d->LabelText1->geometry();
      ok = d->BTNOK->geometry();
      window = d->frameGeometry();
      screen = d->screen()->availableGeometry();
      tip = d->LabelText->toolTip();
      d->BTNOK->click();
    });
    ShowMessageDialog("Warning", text, "");
    SCOPED_TRACE(failure);
    // Every line of the text fits the label, and the label the window.
    EXPECT_LE(needed.height(), label.height());
    EXPECT_LE(needed.width(), label.width());
    // The label's geometry is relative to the window, so it is tested against a rectangle of the
    // window's size at the origin.
    EXPECT_TRUE(QRect(QPoint(0, 0), window.size()).contains(label));
    // Nothing is laid over it, and the window is on the screen.
    EXPECT_LE(label.bottom(), third.top() + 5);
    EXPECT_LT(label.bottom(), ok.top());
    // availableGeometry leaves out panels, so a grown window must stay within the usable part of
    // the screen.
    EXPECT_TRUE(screen.contains(window)) << window.x() << "," << window.y() << " " << window.width() << "x"
                                         << window.height();
    // No tooltip: the whole message shows, unlike the third line, which gets one only when it is
    // shortened.
    EXPECT_TRUE(tip.isEmpty());
  }
}

TEST_F(MessageDialogTest, ShortMessagesKeepTheSkinsSize) {
  TFrmMessageDialog d;
  d.SetTexts("Warning", "Please connect the mouse first.", "");
  EXPECT_EQ(d.size(), QSize(488, 302));
  EXPECT_EQ(d.LabelText->geometry(), QRect(95, 106, 363, 43));
  EXPECT_EQ(d.Growth(), 0);
}

TEST_F(MessageDialogTest, AGrownWindowMovesTheButtonsDownWithIt) {
  TFrmMessageDialog d;
  // Five lines with long paths: the longest warning, which surely makes the window grow.
  d.SetTexts("Warning", QString::fromUtf8(kSaveFailures[4]), "third line");
  ASSERT_GT(d.Growth(), 0);
  EXPECT_EQ(d.height(), 302 + d.Growth());
  // The buttons and the third line move down by exactly Growth(), so the space between them and
  // the message stays as in the skin.
  EXPECT_EQ(d.BTNOK->geometry(), QRect(252, 245 + d.Growth(), 80, 20));
  EXPECT_EQ(d.BTNCANCEL->geometry(), QRect(347, 245 + d.Growth(), 80, 20));
  EXPECT_EQ(d.LabelText1->geometry(), QRect(110, 155 + d.Growth(), 300, 18));
  // The footer of the background is drawn at the new bottom: the window's
  // last rows above the rim look like the picture's last rows.
  const QImage shot = d.grab().toImage();
  // Row 280 is 12 rows above the picture's last row, 292. The picture sits 5 px inside the window,
  // so the matching window pixel is at x 205 and y height - 5 - 12; with a growth of 40 the height
  // is 342 and y is 325.
  const QColor footer = d.ImageMain.pixelColor(200, 280);
  EXPECT_EQ(shot.pixelColor(205, d.height() - 5 - 12), footer);
}

// Refusals name files and paths that hold no place to break a line between
// words. They break where they must: every letter shows inside the message's
// box, which grows with them as for long messages.
TEST_F(MessageDialogTest, LongNamesWithoutSpacesShowWholeInsideTheBox) {
  QString twoHundred;
  while (twoHundred.size() < 196) twoHundred += "tournament_backup_";
  twoHundred = twoHundred.left(196) + ".pfd";
  // 23 + 260 + 1 + 18 = 302 characters, cut to 300 below.
  const QString path = "/home/player/Documents/" + QString(260, 'q') + "/" + "profile_backup.pfd";
  const QString names[] = {"my_profile_backup_for_the_tournament_2024_version_final.pfd", twoHundred,
                           path.left(300)};
  ASSERT_EQ(names[1].size(), 200);
  ASSERT_EQ(names[2].size(), 300);
  for (const QString& name : names) {
    SCOPED_TRACE(name.size());
    TFrmMessageDialog d;
    const QString text = QString("The file \"%1\" was not imported: it holds 0 bytes, and a profile holds 109896.").arg(name);
    d.SetTexts("Warning", text, "");
    // The label's own drawing without the window's background: its text only.
    QLabel* label = d.LabelText;
    // The label is rendered alone onto a transparent image, so any pixel with alpha above 0 is ink
    // of the text, and inked becomes the bounding box of that ink.
    QImage ink(label->size(), QImage::Format_ARGB32_Premultiplied);
    ink.fill(Qt::transparent);
    label->render(&ink, QPoint(), QRegion(), QWidget::RenderFlags());
    QRect inked;
    for (int y = 0; y < ink.height(); ++y)
      for (int x = 0; x < ink.width(); ++x)
        if (qAlpha(ink.pixel(x, y)) > 0) inked |= QRect(x, y, 1, 1);
    ASSERT_FALSE(inked.isEmpty());
    // A centred line cut by the box reaches both of its sides.
    EXPECT_FALSE(inked.left() == 0 && inked.right() == ink.width() - 1) << "cut at both sides";
    // The lines keep the dialog's margin: as far from the picture's right
    // edge as the warning sign is from its left edge (42 px), and clear of
    // the sign (50 px wide).
    const int pictureLeft = 5, pictureRight = d.width() - 1 - 5;
    // d.width() - 1 - 5 is the picture's last column, since the picture sits 5 px in from each
    // side.
    EXPECT_LE(label->x() + inked.right(), pictureRight - 42) << "the text runs into the right margin";
    // 5 + 42 + 50 = 97: the window column where the 50 px warning sign, placed 42 px into the
    // picture, ends.
    EXPECT_GE(label->x() + inked.left(), pictureLeft + 42 + 50) << "the text runs into the warning sign";
    // Every line, whole, inside the box.
    const QRectF lines = d.MessageTextRect();
    // MessageTextRect is in the label's own coordinates, so it is compared with label->rect(), not
    // with the label's geometry.
    EXPECT_TRUE(QRectF(label->rect()).contains(lines))
        << lines.x() << "," << lines.y() << " " << lines.width() << "x" << lines.height();
    EXPECT_TRUE(label->toolTip().isEmpty());
    EXPECT_LT(label->geometry().bottom(), d.BTNOK->geometry().top());
    EXPECT_EQ(d.height(), 302 + d.Growth());
  }
}

TEST_F(MessageDialogTest, TestsCanAnswerWithoutAWindow) {
  QStringList seen;
  SetMessageDialogAnswer([&seen](const QString& a, const QString& b, const QString& c) {
    seen << a << b << c;
    // Once a hook is set, its answer replaces the modal loop altogether.
    return 1;
  });
  EXPECT_EQ(ShowMessageDialog("t", "x", "y"), 1);
  EXPECT_EQ(seen, (QStringList{"t", "x", "y"}));
  SetMessageDialogAnswer([](const QString&, const QString&, const QString&) { return 0; });
  // The hook's 0 is mapped to 2, as is any answer other than 1.
  EXPECT_EQ(ShowMessageDialog("t", "x", ""), 2);
  // No top-level widget exists, so no dialog was created for either call.
  EXPECT_EQ(QApplication::topLevelWidgets().size(), 0);
}

}  // namespace
