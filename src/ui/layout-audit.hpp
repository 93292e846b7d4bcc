#pragma once

#include <QString>
#include <QStringList>

class QWidget;

// A look at how a window's texts are laid out, logged on request for the
// application tests: with NIMBREL_UI_LAYOUT_LOG set in OBS's environment the
// dock logs its layout after each resize and the settings dialog once shown.
bool layout_log_requested();

// Every text shown in `root` and below it that its widget cuts short: a
// button, check box, spin box or combo box narrower than its text asks, a
// one-line label narrower than its text, a wrapped label shorter than its
// lines, a group box narrower than its title. Each as "text (needs N px,
// has M)". Empty when every text is whole. A one-line label that ends in an
// ellipsis with its whole text as its tool tip is not cut.
QStringList cut_texts(QWidget *root);

// The one-line labels that end in an ellipsis, their whole text in their
// tool tip, as "text".
QStringList elided_texts(QWidget *root);

// "x,y WxH" of a widget on the screen.
QString screen_rect(const QWidget *widget);
