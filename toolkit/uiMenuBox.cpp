/*
 * Draws and drives one level of a popup menu. TuiMenuPopup is the top-level window of a
 * TuiMenuItemsEx level and holds a TuiMenuBox inset by its margins; it accepts every mouse and key
 * event and passes it, with global positions, to the root menu's RouteMouse or RouteKey. The box,
 * which ignores the mouse itself, keeps rows laid out top to bottom and a selected index mirrored
 * into its level, plus hover and press indexes used when painting. Releasing over the pressed row
 * closes and resets the menu chain, and DoMenuItemClick then copies what a handler needs and
 * queues the call, because closing may delete the level or the item.
 */
#include "toolkit/uiMenuBox.h"

#include "device/uiFunctionManager.h"
#include "platform/StderrLine.h"

#include <QByteArray>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include <climits>
#include <cstdio>

namespace {

// Widths in pixels: the check column at the left, the sub-level arrow column and the icon column
// at the right.
constexpr double kCheckWidth = 28;
constexpr double kExtenderWidth = 20;
constexpr double kIconWidth = 25;

bool HasPicture(const QImage& image) {
  // A 1 x 1 image counts as no picture. The product is taken in 64 bits, so a huge image cannot
  // overflow int.
  return !image.isNull() && qint64(image.width()) * image.height() > 1;
}

// What a choice reports, copied before the menu closes: the handlers run
// later and may rebuild or delete the items they were chosen from.
struct Choice {
  // Becomes null if the menu is deleted before the queued call runs, and the call then does
  // nothing.
  QPointer<TuiMenuEx> menu;
  // Expires when the item is destroyed; the handler is then given a null sender instead of item.
  std::weak_ptr<char> itemAlive;
  TuiMenuItemEx* item = nullptr;
  QString name;
  uint32_t id = 0;
  TuiMenuItemExEvent onClick;
  QByteArray buffer;
  bool hasBuffer = false;
};

// Reports a chosen item to its OnClick or the menu's OnItemsClick, queued, so
// that the handler runs once the popups' own event handling has finished.
void DoMenuItemClick(TuiMenuEx* menu, TuiMenuItemEx* item, std::weak_ptr<char> itemAlive) {
  Choice c;
  c.menu = menu;
  c.itemAlive = std::move(itemAlive);
  c.item = item;
  c.name = item->Name;
  c.id = item->ItemID();
  c.onClick = item->OnClick;
  // When the menu is bound to a function item, the handler's data is a copy of that item's buffer
  // taken now.
  if (menu->FunctionManager && menu->FunctionItemIndex >= 0) {
    TuiFunctionItem* function = menu->FunctionManager->Items().Items(menu->FunctionItemIndex);
    // Nothing is queued, so neither OnClick nor OnItemsClick runs for this choice.
    if (!function) {
      platform::stderrLine("menu: function item %d does not exist; choice of %s not reported",
                   menu->FunctionItemIndex, qPrintable(c.name));
      return;
    }
    // QByteArray sizes are int, so a larger buffer is refused rather than truncated.
    if (function->BufferSize() > uint32_t(INT_MAX)) {
      platform::stderrLine("menu: function item buffer too large; choice not reported");
      return;
    }
    // An empty buffer is passed as a null pointer with size 0.
    c.hasBuffer = function->BufferSize() > 0;
    c.buffer = QByteArray(static_cast<const char*>(function->BufferPointer()), int(function->BufferSize()));
  }
  QMetaObject::invokeMethod(
      menu,
      [c] {
        if (!c.menu) return;
        TuiMenuItemEx* sender = c.itemAlive.expired() ? nullptr : c.item;
        const void* data = c.hasBuffer ? c.buffer.constData() : nullptr;
        const int size = int(c.buffer.size());
        // The item's own OnClick takes precedence; the menu's OnItemsClick also gets the name and
        // ID copied at the choice.
        if (c.onClick) {
          c.onClick(sender, data, size);
        } else if (c.menu->OnItemsClick) {
          // Copied first, so a handler that reassigns OnItemsClick does not destroy the callable
          // that is running.
          TuiMenuItemsExEvent handler = c.menu->OnItemsClick;
          handler(sender, c.name, c.id, data, size);
        }
      },
      Qt::QueuedConnection);
}

}  // namespace

// ---------------------------------------------------------------------------
// Box

TuiMenuBox::TuiMenuBox(QWidget* parent) : QWidget(parent) {
  // The popup window takes every mouse event and routes it here itself.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // The popup window keeps the keyboard focus and passes keys on, so the box never takes it.
  setFocusPolicy(Qt::NoFocus);
  resize(100, 100);
}

TuiMenuBoxItem* TuiMenuBox::ItemByIndex(int index) {
  if (index < 0 || index >= Count()) return nullptr;
  return &FRows[size_t(index)];
}

const TuiMenuBoxItem* TuiMenuBox::ItemByIndex(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return &FRows[size_t(index)];
}

int TuiMenuBox::ItemByPoint(const QPointF& pos) const {
  // The first row containing the point wins, so a point on the edge two rows share goes to the
  // upper one; -1 means no row.
  for (int i = 0; i < Count(); ++i)
    if (FRows[size_t(i)].Rect.contains(pos)) return i;
  return -1;
}

QRectF TuiMenuBox::RowRect(int index) const {
  const TuiMenuBoxItem* row = ItemByIndex(index);
  return row ? row->Rect : QRectF();
}

void TuiMenuBox::SetItemIndex(int value) {
  if (value == FItemIndex) return;
  // The old row is deselected before the new index is set, so at most one row holds IsSelected
  // through this path.
  if (TuiMenuBoxItem* old = ItemByIndex(FItemIndex)) old->IsSelected = false;
  FItemIndex = value;
  if (TuiMenuBoxItem* row = ItemByIndex(value)) {
    row->IsSelected = true;
    // A row that opens a sub-level is never left selected.
    if (row->IsExtender) {
      row->IsSelected = false;
      FItemIndex = -1;
    }
  }
  if (FuiMenuItemsEx) FuiMenuItemsEx->SetItemIndex(FItemIndex);
  update();
}

void TuiMenuBox::SetRowSelected(int index, bool value) {
  TuiMenuBoxItem* row = ItemByIndex(index);
  if (!row || row->IsSelected == value) return;
  row->IsSelected = value;
  if (value) {
    // SetItemIndex returns early for an unchanged value, which is why the index is cleared before
    // the call below.
    if (FItemIndex == index) {
      // Already the index (kept while the row was deselected): apply the
      // sub-level rule through a fresh selection.
      FItemIndex = -1;
    }
    SetItemIndex(index);
  } else if (FItemIndex == index) {
    SetItemIndex(-1);
  } else {
    update();
  }
}

double TuiMenuBox::TextWidth(const QFont& font, const QString& text) {
  return QFontMetricsF(font).horizontalAdvance(text);
}

TuiMenuBoxItem& TuiMenuBox::AppendRow() {
  FRows.emplace_back();
  return FRows.back();
}

void TuiMenuBox::RemoveLastRow() {
  if (FRows.empty()) return;
  const int index = Count() - 1;
  if (index < FItemIndex) --FItemIndex;
  if (FRows.back().IsSelected || index == FItemIndex) {
    FRows.back().IsSelected = false;
    if (index == FItemIndex) {
      FItemIndex = -1;
      if (FuiMenuItemsEx) FuiMenuItemsEx->SetItemIndex(-1);
    }
  }
  // Hover and press indexes that point at the removed row would otherwise paint or report a row
  // that no longer exists.
  if (FMoveOverItem == index) FMoveOverItem = -1;
  if (FMouseDownItem == index) FMouseDownItem = -1;
  FRows.pop_back();
}

void TuiMenuBox::LayoutRows() {
  // Marks the row at the current index as selected again before the rows are laid out.
  if (TuiMenuBoxItem* row = ItemByIndex(FItemIndex); row && !row->IsSelected) row->IsSelected = true;
  double y = 0;
  // Rows are stacked from the top at the box's full width: heights 20, 20 and 24 give tops 0, 20
  // and 40.
  for (auto& row : FRows) {
    row.Rect = QRectF(0, y, width(), row.Height);
    y += row.Height;
  }
  update();
}

bool TuiMenuBox::CustomParams() const {
  return FuiMenuItemsEx && FuiMenuItemsEx->GetRootMenuOfLevel() &&
         FuiMenuItemsEx->GetRootMenuOfLevel()->UseCustomMenuParams;
}

const TMenuParams& TuiMenuBox::RowParams() const {
  // Used while the box has no level or root menu, so a detached box still paints with defaults.
  static const TMenuParams defaults;
  if (!FuiMenuItemsEx || !FuiMenuItemsEx->GetRootMenuOfLevel()) return defaults;
  return FuiMenuItemsEx->GetRootMenuOfLevel()->Parameters();
}

const TMenuParams& TuiMenuBox::BoxParams() const {
  // A level's own parameters are used only when it does not take its parent's; otherwise the root
  // menu's apply.
  if (FuiMenuItemsEx && !FuiMenuItemsEx->UseParentParameter) return FuiMenuItemsEx->Parameters();
  return RowParams();
}

void TuiMenuBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const bool custom = CustomParams();
  // With its own parameters a level uses every fill as set, NoBrush included; with inherited ones
  // a NoBrush fill leaves the default in place.
  const bool own = custom && FuiMenuItemsEx && !FuiMenuItemsEx->UseParentParameter;
  const TMenuParams& bp = BoxParams();
  const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);

  // Background.
  QBrush background(menustyle::kBackground);
  QPen frame(menustyle::kFrame, 1);
  if (custom) {
    if (own || bp.BGFill.style() != Qt::NoBrush) background = bp.BGFill;
    frame = QPen(QColor::fromRgba(0xFFA8A4A4), 1);
  } else {
    QLinearGradient g(0, 0, 0, height());
    g.setColorAt(0, menustyle::kBackground.lighter(112));
    g.setColorAt(1, menustyle::kBackground.darker(115));
    background = QBrush(g);
  }
  p.setPen(Qt::NoPen);
  p.setBrush(background);
  p.drawRoundedRect(area, 2, 2);
  // The picture is stretched over the whole box, above the fill.
  if (custom && HasPicture(bp.BGImage)) p.drawImage(rect(), bp.BGImage);

  // State fills.
  QBrush normal(Qt::NoBrush), over, down;
  if (custom) {
    auto pick = [&](const QBrush& b) { return (own || b.style() != Qt::NoBrush) ? b : QBrush(Qt::NoBrush); };
    normal = pick(bp.ItemNormalFill);
    over = pick(bp.ItemOverFill);
    down = pick(bp.ItemDownFill);
  } else {
    QLinearGradient hot(0, 0, width(), 0);
    hot.setColorAt(0, QColor(menustyle::kAccent.red(), menustyle::kAccent.green(), menustyle::kAccent.blue(), 90));
    hot.setColorAt(1, QColor(menustyle::kAccent.red(), menustyle::kAccent.green(), menustyle::kAccent.blue(), 20));
    over = QBrush(hot);
    QLinearGradient sel(0, 0, width(), 0);
    sel.setColorAt(0, menustyle::kAccent);
    sel.setColorAt(1, menustyle::kAccent.darker(160));
    down = QBrush(sel);
  }
  for (int i = 0; i < Count(); ++i) {
    const TuiMenuBoxItem& row = FRows[size_t(i)];
    if (!row.Rect.intersects(QRectF(rect())) && !QRectF(rect()).contains(row.Rect.topLeft())) continue;
    const QBrush* fill = &normal;
    // Hover shows only on a row that is not pressed; a pressed row, or a selected one while
    // ShowSelectedState is set, gets the down fill.
    if (i == FMoveOverItem && i != FMouseDownItem) {
      fill = &over;
    } else if (i == FMouseDownItem || (row.IsSelected && ShowSelectedState)) {
      fill = &down;
    }
    PaintRow(p, i, *fill);
  }

  // The frame last: the first and the last row reach the box's top and
  // bottom, and their fills would hide those two edges.
  p.setPen(frame);
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(area, 2, 2);
}

void TuiMenuBox::PaintRow(QPainter& p, int index, const QBrush& stateFill) const {
  const TuiMenuBoxItem& row = FRows[size_t(index)];
  const bool custom = CustomParams();
  const TMenuParams& m = RowParams();
  QRectF r = row.Rect;
  if (stateFill.style() != Qt::NoBrush) {
    p.setPen(Qt::NoPen);
    p.setBrush(stateFill);
    // Inset by 1 px at each side, so the fill leaves the frame's side edges visible.
    p.drawRect(r.adjusted(1, 0, -1, 0));
  }

  // Right side: the icon box, then the sub-level mark left of it.
  double right = r.right();
  const QList<QPixmap>* images = FuiMenuItemsEx ? FuiMenuItemsEx->Images : nullptr;
  // The icon column is reserved whenever the level has an image list, even for rows without an
  // icon; icons are drawn 21 x 21, centred in it.
  if (images) {
    const QRectF iconBox(right - kIconWidth, r.top(), kIconWidth, r.height());
    if (row.ImageIndex >= 0 && row.ImageIndex < images->size()) {
      const QPixmap& icon = images->at(row.ImageIndex);
      const QRectF target = QRectF(0, 0, 21, 21).translated(iconBox.center() - QPointF(10.5, 10.5));
      p.drawPixmap(target, icon, QRectF(icon.rect()));
    }
    right -= kIconWidth;
  }
  const QBrush textFill = custom ? m.ItemFontFill
                                 : (FuiMenuItemsEx ? FuiMenuItemsEx->ItemDefaultFontFill : QBrush(menustyle::kText));
  if (row.IsExtender) {
    const QPointF c(right - kExtenderWidth / 2, r.center().y());
    QPainterPath arrow;
    arrow.moveTo(c + QPointF(-3, -4));
    arrow.lineTo(c + QPointF(3, 0));
    arrow.lineTo(c + QPointF(-3, 4));
    arrow.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(custom ? m.ItemExtenderFill : textFill);
    p.drawPath(arrow);
  }
  // The arrow column is reserved on every row, whether it opens a sub-level or not, so all
  // captions end at the same x.
  right -= kExtenderWidth;

  // Left side: the check area and its mark.
  double left = r.left();
  // The default style always keeps the check column; the custom style keeps it only when
  // ItemShowCheck is set.
  const bool checkArea = !custom || m.ItemShowCheck;
  if (checkArea) {
    const bool shown = row.IsChecked || (row.IsSelected && m.MenuShowSelectedCheckMark);
    if (shown) {
      const QPointF c(left + kCheckWidth / 2, r.center().y());
      if (custom && HasPicture(m.ItemCheckImage)) {
        QRectF box(0, 0, 30, 30);
        // Fitted into a square of at most 30 px and at most the row's height, keeping its aspect:
        // a 60 x 40 mark in a 24 px row is drawn at 24 x 16.
        QSizeF fitted = QSizeF(m.ItemCheckImage.size()).scaled(std::min(30.0, r.height()), std::min(30.0, r.height()),
                                                               Qt::KeepAspectRatio);
        box.setSize(fitted);
        box.moveCenter(c);
        p.drawImage(box, m.ItemCheckImage);
      } else {
        QPainterPath tick;
        tick.moveTo(c + QPointF(-6, 0));
        tick.lineTo(c + QPointF(-2, 4.5));
        tick.lineTo(c + QPointF(6, -5));
        p.setBrush(Qt::NoBrush);
        const QBrush markFill = custom ? m.ItemCheckFill : QBrush(menustyle::kText);
        p.setPen(QPen(markFill, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(tick);
      }
    }
    left += kCheckWidth;
  }

  // Caption.
  const QMarginsF pad = custom ? m.MenuTextPadding : QMarginsF(3, 1, 3, 1);
  // With icons, a 200 px box leaves 200 - 25 - 20 = 155 as the right edge and 28 as the left one,
  // so 127 px, minus the default padding of 3 on each side, are left for text.
  const QRectF textRect = QRectF(left, r.top(), std::max(0.0, right - left), r.height()) - pad;
  const QFont font = custom ? m.ItemFont : (FuiMenuItemsEx ? FuiMenuItemsEx->ItemDefaultFont : TMenuParams::DefaultFont());
  p.setFont(font);
  const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
  if (custom) {
    p.setPen(QColor::fromRgba(0xFF000000));
    // The custom style draws a dark copy 0.7 px down and right, under the caption, as a shadow.
    p.drawText(textRect.translated(0.7, 0.7), flags, row.Text);
  }
  p.setPen(QPen(textFill, 1));
  p.drawText(textRect, flags, row.Text);
}

void TuiMenuBox::MouseDown(Qt::MouseButton button, const QPointF& pos) {
  if (button == Qt::LeftButton) {
    const int row = ItemByPoint(pos);
    if (row >= 0) {
      // The pressed index is set before the selection, so the row already paints as pressed.
      FMouseDownItem = row;
      update();
      if (row != FItemIndex) SetItemIndex(row);
    }
  }
  // Set for any button, even when the press hit no row.
  FMouseSelecting = true;
}

void TuiMenuBox::MouseMove(const QPointF& pos) {
  const int row = ItemByPoint(pos);
  // Moving within the same row does nothing, so open sub-levels are not closed and opened again on
  // every move.
  if (row < 0 || row == FMoveOverItem) return;
  FMoveOverItem = row;
  update();
  TuiMenuItemsEx* level = FuiMenuItemsEx;
  if (!level) return;
  if (QWidget* popup = window()) popup->setCursor(FRows[size_t(row)].Cursor);
  std::weak_ptr<char> alive = level->FAlive;
  // Hovering another row closes the open sub-levels of this level.
  for (int i = 0; i < level->Count(); ++i) {
    TuiMenuItemEx* item = level->GetItem(i);
    if (item && item->SubItems().Count() > 0) item->SubItems().CloseAllPopups();
    // Closing a sub-level may destroy this level, so the loop stops as soon as its lifetime token
    // expires.
    if (alive.expired()) return;
  }
  TuiMenuItemEx* item = level->GetItem(row);
  TuiMenuEx* menu = level->GetRootMenuOfLevel();
  // Hovering an extender row that has items opens its sub-level to the right of the row; hovering
  // any other row makes this level the root menu's focus level.
  if (item && FRows[size_t(row)].IsExtender && item->SubItems().Count() > 0) {
    TuiMenuItemsEx::Target target;
    // The row's rectangle is mapped to global coordinates, because the sub-level is a separate
    // top-level window.
    target.rect = QRectF(QPointF(mapToGlobal(FRows[size_t(row)].Rect.topLeft().toPoint())),
                         FRows[size_t(row)].Rect.size())
                      .toRect();
    target.window = window()->frameGeometry();
    target.screen = window()->screen();
    item->SubItems().ShowPopup(target, vgPlacementRight);
  } else if (menu) {
    menu->FFocusLevel = level;
  }
}

void TuiMenuBox::MouseLeave() {
  FMoveOverItem = -1;
  update();
}

void TuiMenuBox::ResetPointerState() {
  FMoveOverItem = -1;
  FMouseDownItem = -1;
  FMouseSelecting = false;
  update();
}

void TuiMenuBox::MouseUp(Qt::MouseButton button, const QPointF& pos) {
  Q_UNUSED(button);
  FMouseSelecting = false;
  const int pressed = FMouseDownItem;
  // The press display is cleared before anything else, so the row no longer paints as pressed even
  // when nothing is chosen.
  if (pressed >= 0) {
    FMouseDownItem = -1;
    FMoveOverItem = -1;
    update();
  }
  const int released = ItemByPoint(pos);
  TuiMenuItemsEx* level = FuiMenuItemsEx;
  // A release outside every row, on a detached box or on an extender row ends here without closing
  // the menu.
  if (released < 0 || !level || FRows[size_t(released)].IsExtender) return;
  TuiMenuEx* menu = level->GetRootMenuOfLevel();
  // The item of the released row is the choice (only when it is the row that
  // was pressed); taken before the closing, whose handlers may change the tree.
  TuiMenuItemEx* chosen = released == pressed ? level->GetItem(released) : nullptr;
  std::weak_ptr<char> chosenAlive = chosen ? chosen->FAlive : std::weak_ptr<char>();
  std::weak_ptr<char> levelAlive = level->FAlive;
  QPointer<TuiMenuEx> guard(menu);
  // Closing may delete the menu or this level; the guard and the token show whether either is
  // gone.
  CloseMenuChain(level);
  if (!guard || levelAlive.expired()) return;
  ResetMenuChain(level, level);
  // The choice is reported only through a queued call, after the chain has closed and been reset.
  if (chosen && !chosenAlive.expired()) DoMenuItemClick(menu, chosen, chosenAlive);
  // Nothing here touches the box, the level or the item any more.
}

bool TuiMenuBox::KeyDown(int key, const QString& text) {
  if (Count() == 0) return false;
  // A typed character selects the first row whose caption starts with it, ignoring case; the key
  // is consumed even when no row matches.
  if (!text.isEmpty() && text.at(0).isPrint()) {
    const QChar typed = text.at(0).toLower();
    for (int i = 0; i < Count(); ++i) {
      const QString& t = FRows[size_t(i)].Text;
      if (!t.isEmpty() && t.at(0).toLower() == typed) {
        SetItemIndex(i);
        break;
      }
    }
    return true;
  }
  const int index = FItemIndex;
  const int count = Count();
  switch (key) {
    case Qt::Key_End:
      // With one column and 10 rows this selects row 9.
      SetItemIndex(count - FColumns);
      return true;
    case Qt::Key_Home:
      SetItemIndex(0);
      return true;
    case Qt::Key_Left:
      if (index > 0) SetItemIndex(index - 1);
      return true;
    case Qt::Key_Up:
      // Up moves back one column's worth of rows, stopping at row 0; Left and Right move by one
      // row.
      if (index > 0) SetItemIndex(std::max(0, index - FColumns));
      return true;
    case Qt::Key_Right:
      if (index < count - 1) SetItemIndex(index + 1);
      return true;
    case Qt::Key_Down:
      // With nothing selected the index is -1, so Down in a one-column menu selects row 0.
      if (index < count - 1) SetItemIndex(std::min(count - 1, index + FColumns));
      return true;
    default:
      // Other keys are left to the caller.
      return false;
  }
}

// ---------------------------------------------------------------------------
// Popup window

TuiMenuPopup::TuiMenuPopup(TuiMenuItemsEx* level)
    : QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint), FLevel(level) {
  // Tracking passes moves without a pressed button on to RouteMouse, which hover needs.
  setMouseTracking(true);
  // Closing only hides the window; the popup object stays alive.
  setAttribute(Qt::WA_DeleteOnClose, false);
  setFocusPolicy(Qt::StrongFocus);
  FBox = new TuiMenuBox(this);
  FBox->SetMenuItems(level);
  // One pixel high until the popup is sized for its rows.
  resize(100, 1);
}

void TuiMenuPopup::SetBoxMargins(const QMargins& margins) {
  FMargins = margins;
  // The box fills the window less the margins, so only the margins show the popup's own paint.
  FBox->setGeometry(rect().marginsRemoved(FMargins));
}

void TuiMenuPopup::resizeEvent(QResizeEvent*) {
  FBox->setGeometry(rect().marginsRemoved(FMargins));
  // The rows follow the box's new width.
  FBox->LayoutRows();
}

void TuiMenuPopup::paintEvent(QPaintEvent*) {
  // Only the margins around the box show: the box paints the rest.
  QPainter p(this);
  p.fillRect(rect(), menustyle::kBackground.darker(140));
}

void TuiMenuPopup::mousePressEvent(QMouseEvent* event) {
  event->accept();
  if (FLevel && FLevel->GetRootMenuOfLevel())
    FLevel->GetRootMenuOfLevel()->RouteMouse(TuiMenuEx::MouseKind::Press, event->button(),
                                             event->globalPosition().toPoint());
}

// A double click counts as a press, so a quick second click still presses the row.
void TuiMenuPopup::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

void TuiMenuPopup::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  if (FLevel && FLevel->GetRootMenuOfLevel())
    FLevel->GetRootMenuOfLevel()->RouteMouse(TuiMenuEx::MouseKind::Move, Qt::NoButton,
                                             event->globalPosition().toPoint());
}

void TuiMenuPopup::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  if (FLevel && FLevel->GetRootMenuOfLevel())
    FLevel->GetRootMenuOfLevel()->RouteMouse(TuiMenuEx::MouseKind::Release, event->button(),
                                             event->globalPosition().toPoint());
}

void TuiMenuPopup::keyPressEvent(QKeyEvent* event) {
  event->accept();
  if (FLevel && FLevel->GetRootMenuOfLevel())
    FLevel->GetRootMenuOfLevel()->RouteKey(event->key(), event->text());
}

void TuiMenuPopup::hideEvent(QHideEvent*) {
  // Any hiding, including Qt closing the popup after a click outside it, tells the level that its
  // popup closed.
  if (FLevel) FLevel->PopupClosed();
}
