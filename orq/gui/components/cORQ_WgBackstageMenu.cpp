#include "cORQ_WgBackstageMenu.h"

#include <QLabel>
#include <QListWidgetItem>
#include <QVariant>

Q_DECLARE_METATYPE(QWidget*)

cORQ_WgBackstageMenu::cORQ_WgBackstageMenu(int depth, QWidget* parent)
    : QListWidget(parent), depth(depth)
{
    qRegisterMetaType<QWidget*>("QWidget*");
    setProperty("depth", depth);
    setObjectName("BackstageMenu");
}

int cORQ_WgBackstageMenu::AddPage(const QString& title, QWidget* page)
{
    auto* item = new QListWidgetItem(QStringLiteral("    ") + title);
    item->setData(PageRole, QVariant::fromValue<QWidget*>(page));
    addItem(item);
    return row(item);
}

void cORQ_WgBackstageMenu::AddSeparator()
{
    auto* item = new QListWidgetItem();
    item->setFlags(Qt::NoItemFlags);
    item->setSizeHint(QSize(100, 2));
    addItem(item);
    auto* line = new QLabel();
    line->setFixedHeight(2);
    line->setObjectName(depth == 0 ? "Separator" : "Separator2");
    setItemWidget(item, line);
}

QWidget* cORQ_WgBackstageMenu::PageOfRow(int row) const
{
    const QListWidgetItem* entry = item(row);
    if (!entry)
        return nullptr;
    const QVariant data = entry->data(PageRole);
    if (!data.canConvert<QWidget*>())
        return nullptr;
    return data.value<QWidget*>();
}
