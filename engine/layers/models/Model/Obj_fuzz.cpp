// OBJ and MTL text from outside: references that name nothing, missing
// parts and odd tokens must be skipped, never followed.

#include "Model/ObjData.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Model::ObjData model;
    model.read(reinterpret_cast<const char*>(data), size, "fuzz/model.obj", nullptr);
    return 0;
}
