// Any bytes as a VTK XML file: parse, read and build the host geometry; no
// crash, no read outside the data, no allocation beyond the cap.

#include <cstddef>
#include <cstdint>

#include "Vtk/VtkHandler.h"
#include "Vtk/VtkReaders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool capped = (CAE::setMaxArrayBytes(size_t(8) << 20), true);
    (void)capped;
    CAE::VTKHandler handler(nullptr, "");
    std::shared_ptr<CAE::VTKFile> file = handler.load(data, size, "fuzz.vtk");
    if (auto poly = std::dynamic_pointer_cast<CAE::VTKPolyDataFile>(file)) {
        CAE::CAEPolyHostData host;
        poly->buildHostData(host);
    } else if (auto grid = std::dynamic_pointer_cast<CAE::VTKUnstructuredGridFile>(file)) {
        CAE::CAEGridHostData host;
        grid->buildHostData(host);
    } else if (auto multi = std::dynamic_pointer_cast<CAE::VTKMultiBlockDataSetFile>(file)) {
        multi->childAddresses("base/", nullptr);
    }
    return 0;
}
