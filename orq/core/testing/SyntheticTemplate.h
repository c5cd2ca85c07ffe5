#pragma once

// Test set-up shared by the tests that measure a synthetic scene through the
// C API: the scene's files on disk and its components in the catalogue.
// The functions assert with gtest; callers wrap them in
// ASSERT_NO_FATAL_FAILURE.
#include "ORQ_API.h"
#include "testing/TemplateSettings.h"

#include "compute/ZephSynth.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <string>

namespace OrqTesting {


struct sSyntheticScene {
    zeph::compute::SynthScene synth;
    QString folder;
    QStringList images;  // "view_NN.pgm", blank images of the camera's size
};

// Writes the observation files of a scene made from `options` into `folder`
// (created), beside one blank image per view.
void WriteSyntheticScene(const zeph::compute::SynthOptions& options, const QString& folder, sSyntheticScene* scene);

struct sSyntheticTemplate {
    std::wstring cameraId;
    std::wstring templateId;
};

// Creates the scene's camera, reference frame, scale bars and a template
// holding them all, in the catalogue of the initialised library.
void CreateSyntheticTemplate(const zeph::compute::SynthScene& synth, sSyntheticTemplate* ids);

} // namespace OrqTesting
