#pragma once

// For the host tests on the real panel's photographs (ORQ_REAL_PANEL_DATA):
// the template of its camera and reference set, and its photographs' list.
#include "ORQ_API.h"
#include "testing/TemplateSettings.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QIODevice>
#include <QString>
#include <QStringList>

#include <cstring>
#include <string>

namespace OrqRealPanel {

// The panel's camera (camera.ior) and reference set (reference.obc)
// imported and made the template "Panel template", each of them `amount`
// times, its targets found in the pixels as dots of 12 mm. Its identifier
// in *templateId and, when asked, its settings in *settings. `Api` has
// gORQ_Components_Import as import and the catalogue's entries as
// components.
template <typename Api>
void CreateTemplate(const Api& api, unsigned amount, std::wstring* templateId,
                    sORQ_TemplateSettings* settings = nullptr)
{
    sORQ_ComponentListItem items[2];
    std::memset(items, 0, sizeof items);
    ASSERT_EQ(api.import(orq_Cmp_Camera, L"Panel camera",
                         QString(ORQ_REAL_PANEL_DATA "/camera.ior").toStdWString().c_str(), orq_FormatIOR,
                         items[0].sID, ORQ_NAME_LENGTH),
              orq_Success);
    ASSERT_EQ(api.import(orq_Cmp_Reference, L"Panel",
                         QString(ORQ_REAL_PANEL_DATA "/reference.obc").toStdWString().c_str(), orq_FormatOBC,
                         items[1].sID, ORQ_NAME_LENGTH),
              orq_Success);
    items[0].uAmount = items[1].uAmount = amount;
    sORQ_Template templ;
    std::memset(&templ, 0, sizeof templ);
    OrqTesting::SetText(templ.sName, ORQ_NAME_LENGTH, L"Panel template");
    templ.uItemCount = 2;
    templ.pItems = items;
    templ.cSettings = OrqTesting::WorkingSettings();
    templ.cSettings.bLoadTargetsFromFile = false;
    templ.cSettings.dTargetDiameterMM = 12.0;
    if (settings)
        *settings = templ.cSettings;
    wchar_t id[ORQ_NAME_LENGTH] = {0};
    ASSERT_EQ(api.components.createTemplate(&templ, id, ORQ_NAME_LENGTH), orq_Success);
    *templateId = id;
}

// The panel's 19 photographs in the order images.txt lists them.
inline void Images(QStringList* images)
{
    QFile list(ORQ_REAL_PANEL_DATA "/images.txt");
    ASSERT_TRUE(list.open(QIODevice::ReadOnly | QIODevice::Text));
    for (const QString& image : QString(list.readAll()).split('\n', Qt::SkipEmptyParts))
        *images << QString(ORQ_REAL_PANEL_DATA "/") + image.trimmed();
    ASSERT_EQ(images->size(), 19);
}

} // namespace OrqRealPanel
