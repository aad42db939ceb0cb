// SPDX-License-Identifier: MIT
// See controls.h.
#include "app/controls.h"

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProxyStyle>
#include <QStyleOptionButton>
#include <QStylePainter>

#include <algorithm>

namespace
{

// Width of the combo box's drop-down arrow; Fusion's own takes 19 pixels.
constexpr int ComboArrowWidth = 14;

class NarrowArrowStyle : public QProxyStyle
{
public:
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl part,
                         const QWidget* widget) const override
    {
        QRect rect = QProxyStyle::subControlRect(control, option, part, widget);
        if (control != CC_ComboBox)
            return rect;
        const QRect arrow = QProxyStyle::subControlRect(control, option, SC_ComboBoxArrow, widget);
        const int gain = std::max(0, arrow.width() - ComboArrowWidth);
        if (part == SC_ComboBoxArrow)
            rect.setLeft(rect.left() + gain);
        else if (part == SC_ComboBoxEditField)
            rect.setRight(rect.right() + gain);
        return rect;
    }
};

// What a screen reader sees of the port choice. Qt's own combo box on this platform names itself
// by its current text ("Select one", "COM1"), so that a reader hears no name for what is chosen;
// here the name is the box's accessibleName ("Port", from the layout) and the current text is
// its value, as for any other named control. The rest is the combo box as Qt exposes it: its
// drop-down list and its edit field as children, and opening the list as an action.
class PortChoiceAccessible : public QAccessibleWidget
{
public:
    explicit PortChoiceAccessible(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && !box()->accessibleName().isEmpty())
            return box()->accessibleName();
        if (t == QAccessible::Name || t == QAccessible::Value)
            return box()->currentText();
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State st = QAccessibleWidget::state();
        st.expandable = true;
        st.expanded = box()->view()->isVisible();
        st.collapsed = !st.expanded;
        st.editable = box()->isEditable();
        return st;
    }

    int childCount() const override { return box()->lineEdit() != nullptr ? 2 : 1; }

    QAccessibleInterface* child(int index) const override
    {
        if (index == 0)
            return QAccessible::queryAccessibleInterface(box()->view());
        if (index == 1 && box()->lineEdit() != nullptr)
            return QAccessible::queryAccessibleInterface(box()->lineEdit());
        return nullptr;
    }

    int indexOfChild(const QAccessibleInterface* child) const override
    {
        if (child == nullptr)
            return -1;
        if (child->object() == box()->view())
            return 0;
        if (box()->lineEdit() != nullptr && child->object() == box()->lineEdit())
            return 1;
        return -1;
    }

    QStringList actionNames() const override
    {
        return QStringList{showMenuAction()} + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& action) override
    {
        if (action == showMenuAction() || action == pressAction())
            box()->showPopup();
        else
            QAccessibleWidget::doAction(action);
    }

private:
    QComboBox* box() const { return static_cast<QComboBox*>(widget()); }
};

QAccessibleInterface* PortChoiceAccessibleFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("CompletingComboBox") && object != nullptr &&
        object->isWidgetType())
        return new PortChoiceAccessible(static_cast<QComboBox*>(object));
    return nullptr;
}

} // namespace

PushButton::PushButton(QWidget* parent) : QPushButton(parent) {}

void PushButton::setWordWrap(bool on)
{
    m_wordWrap = on;
    update();
}

void PushButton::keyPressEvent(QKeyEvent* event)
{
    // QPushButton takes Enter only as a default button; anything else goes on as before.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (!enter || (event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
        QPushButton::keyPressEvent(event);
        return;
    }
    event->accept();
    if (!event->isAutoRepeat())
        click();
}

void PushButton::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    const QString caption = option.text;
    // The style draws the bevel and the focus frame; the caption is drawn here so that it may
    // wrap, which the style's own label never does.
    option.text.clear();
    painter.drawControl(QStyle::CE_PushButton, option);

    option.text = caption;
    QRect area = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
    if (isDown()) {
        area.translate(style()->pixelMetric(QStyle::PM_ButtonShiftHorizontal, &option, this),
                       style()->pixelMetric(QStyle::PM_ButtonShiftVertical, &option, this));
    }
    const int flags = Qt::AlignCenter | Qt::TextShowMnemonic |
                      (m_wordWrap ? Qt::TextWordWrap : Qt::TextSingleLine);
    painter.drawItemText(area, flags, option.palette, isEnabled(), caption, QPalette::ButtonText);
}

CompletingComboBox::CompletingComboBox(QWidget* parent)
    : QComboBox(parent), m_style(std::make_unique<NarrowArrowStyle>())
{
    static const bool accessibleInstalled = [] {
        QAccessible::installFactory(PortChoiceAccessibleFactory);
        return true;
    }();
    Q_UNUSED(accessibleInstalled);
    setStyle(m_style.get());
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    setCompleter(nullptr);
    connect(lineEdit(), &QLineEdit::textEdited, this, &CompletingComboBox::followEditedText);
}

void CompletingComboBox::followEditedText(const QString& text)
{
    // Otherwise pasting "COM3" over a chosen COM1 would show COM3 and open COM1.
    const int shown = findText(text, Qt::MatchFixedString);
    if (shown == currentIndex())
        return;
    const int caret = lineEdit()->cursorPosition();
    if (shown < 0) {
        clearCurrentKeepingText(text, caret);
        return;
    }
    setCurrentIndex(shown);
    lineEdit()->setCursorPosition(caret);
}

CompletingComboBox::~CompletingComboBox()
{
    // The widget must let go of its style before the style is destroyed with this object.
    setStyle(nullptr);
}

void CompletingComboBox::clearCurrentKeepingText(const QString& text, int caret)
{
    // Making no entry current empties the edit field, so the text is put back afterwards.
    setCurrentIndex(-1);
    lineEdit()->setText(text);
    lineEdit()->setCursorPosition(caret);
}

void CompletingComboBox::keyPressEvent(QKeyEvent* event)
{
    QLineEdit* edit = lineEdit();
    const bool commandKey =
        event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (edit == nullptr || edit->isReadOnly() || commandKey) {
        QComboBox::keyPressEvent(event);
        return;
    }

    if (event->key() == Qt::Key_Backspace) {
        edit->backspace();
        clearCurrentKeepingText(edit->text(), edit->cursorPosition());
        event->accept();
        return;
    }

    const QString typed = event->text();
    const bool printable =
        !typed.isEmpty() && std::all_of(typed.cbegin(), typed.cend(),
                                        [](QChar c) { return c.isPrint() || c.isSurrogate(); });
    if (!printable) {
        QComboBox::keyPressEvent(event);
        return;
    }

    const int start = edit->hasSelectedText() ? edit->selectionStart() : edit->cursorPosition();
    const QString prefix = edit->text().left(start) + typed;
    for (int i = 0; i < count(); ++i) {
        const QString entry = itemText(i);
        if (entry.startsWith(prefix, Qt::CaseInsensitive)) {
            setCurrentIndex(i);
            edit->setText(entry);
            const int typedEnd = static_cast<int>(prefix.size());
            edit->setSelection(typedEnd, static_cast<int>(entry.size()) - typedEnd);
            event->accept();
            return;
        }
    }

    edit->insert(typed);
    clearCurrentKeepingText(edit->text(), edit->cursorPosition());
    event->accept();
}
