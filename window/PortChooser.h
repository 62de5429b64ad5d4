#pragma once

// The port chooser: a combo box that lets the window look at the ports
// present each time its list is about to open, and describe each entry as it
// is now.

#include <QComboBox>

#include <functional>

class PortChooser : public QComboBox {
    Q_OBJECT

  public:
    using QComboBox::QComboBox;

    // Called before the list opens, whether by the mouse, the keyboard or
    // assistive technology; false keeps it closed, for a message that the
    // window shows instead.
    std::function<bool()> BeforePopup;

    void showPopup() override {
        if (!BeforePopup || BeforePopup()) {
            QComboBox::showPopup();
        }
    }
};
