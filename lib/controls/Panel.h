#pragma once

#include <QFrame>

namespace kar {

// A panel: a raised frame that holds other controls (the photo). To
// assistive technology it is a plain container (QAccessible::Pane), which a
// screen reader passes over to read what it holds; Qt would present a bare
// QFrame as a frame, the role of a window.
class Panel : public QFrame {
    Q_OBJECT
public:
    explicit Panel(QWidget* parent = nullptr);
};

} // namespace kar
