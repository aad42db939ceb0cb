// SPDX-License-Identifier: MIT
// Two standard controls of the window that Qt does not offer as they are needed: a push button
// whose caption may wrap onto further lines, and the editable port choice with its own completion.
// Both are plain widgets: they know nothing of ports or of the window's handlers.
#pragma once

#include <QComboBox>
#include <QPushButton>

#include <memory>

class QStyle;

// A push button whose caption, when `wordWrap` is set, wraps at word boundaries onto further
// lines (centred as a block) when it is too wide for the button; otherwise it stays on one line.
// When it has the focus, Enter (the main key or the keypad's, without Shift, Ctrl or Alt) clicks
// it, once for each press, as Space does; it is never a default button, so Enter elsewhere in
// the window clicks nothing.
class PushButton : public QPushButton
{
    Q_OBJECT
    Q_PROPERTY(bool wordWrap READ wordWrap WRITE setWordWrap)

public:
    explicit PushButton(QWidget* parent = nullptr);

    bool wordWrap() const { return m_wordWrap; }
    void setWordWrap(bool on);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_wordWrap = false;
};

// An editable combo box whose typing completes entries (Qt's own completer is switched off):
// - a printable character that, together with the text before the selection (or the caret),
//   starts an entry, compared without regard to case, makes that entry current, replaces the
//   text with the entry's own text and selects the completed part after what was typed;
// - a printable character that starts no entry is inserted as typed and leaves no entry current;
// - Backspace removes the selected text or the character before the caret and leaves no entry
//   current.
// Every other key behaves as in QComboBox. Typed text never becomes a new entry.
// Any other edit of the field (paste, cut, Delete, undo, a drop) makes current the entry the
// field now shows, compared without regard to case, or none, so that the entry current is never
// one the field no longer shows.
// Its drop-down arrow is narrower than the style's own, so that a short text such as
// "Select one" fits the edit field of a narrow box. A screen reader hears its accessibleName as
// its name and the text it shows as its value (Qt's own combo box gives the text as the name).
class CompletingComboBox : public QComboBox
{
    Q_OBJECT

public:
    explicit CompletingComboBox(QWidget* parent = nullptr);
    ~CompletingComboBox() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Makes no entry current while the edit field keeps `text` with the caret at `caret`.
    void clearCurrentKeepingText(const QString& text, int caret);
    // After an edit that did not come through keyPressEvent's completion.
    void followEditedText(const QString& text);

    std::unique_ptr<QStyle> m_style;
};
