#pragma once

#include <QLabel>
#include <QPoint>

#include <functional>

// A blue, underlined label with a hand cursor at pos on parent, transparent over what is
// under it, that runs onClick when clicked as a link is: the left button pressed on the label
// and released over it. Other buttons do nothing.
QLabel* makeLinkLabel(QWidget* parent, const QString& text, QPoint pos,
                      std::function<void()> onClick);
