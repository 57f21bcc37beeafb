#pragma once
// A drop-down with its chevron drawn in, for pages whose style sheet takes
// the platform's arrow away.
#include <QComboBox>

namespace korvelan {

class LanguageChoice : public QComboBox {
public:
    using QComboBox::QComboBox;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace korvelan
