#pragma once

// Lets into an edit box only characters that the device's code page has a byte
// for, whether typed or pasted, so that what is sent is exactly what is shown.
// An edit that would bring in any other character is refused whole: a pasted
// password must not lose a character without the user seeing it.

#include <QValidator>

class CodePageValidator : public QValidator {
    Q_OBJECT

  public:
    using QValidator::QValidator;

    State validate(QString& input, int& pos) const override;
};
