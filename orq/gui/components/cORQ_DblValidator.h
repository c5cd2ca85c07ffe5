#pragma once

#include <QDoubleValidator>

// A double validator that also accepts an empty text, so that an optional
// value can be cleared.
class cORQ_DblValidator : public QDoubleValidator {
    Q_OBJECT
public:
    using QDoubleValidator::QDoubleValidator;
    State validate(QString& input, int& pos) const override
    {
        if (input.isEmpty())
            return Acceptable;
        return QDoubleValidator::validate(input, pos);
    }
};
