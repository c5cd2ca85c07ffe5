#pragma once

#include <QLayout>
#include <QList>
#include <QStyle>

// Places its items left to right in their preferred sizes and wraps to a new
// row at the right edge, like words in a paragraph; its height follows from
// the width it is given.
class FlowLayout : public QLayout {
public:
    FlowLayout(QWidget* parent, int margin = -1, int hSpacing = -1, int vSpacing = -1);
    explicit FlowLayout(int margin = -1, int hSpacing = -1, int vSpacing = -1);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int HorizontalSpacing() const;
    int VerticalSpacing() const;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;
    QSize sizeHint() const override;
    QLayoutItem* takeAt(int index) override;

private:
    int DoLayout(const QRect& rect, bool place) const;
    int SmartSpacing(QStyle::PixelMetric metric) const;

    QList<QLayoutItem*> itemList;
    int iHSpace;
    int iVSpace;
};
