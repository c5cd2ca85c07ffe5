// Object blobs from outside: any bytes must end in a result, never a crash or
// an allocation beyond what the body can hold.
#include <cstddef>
#include <cstdint>

#include "MapObject/ObjectBinaryBlob.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MapObject::ObjectBinaryBlob blob;
    blob.parse(data, size);
    MapObject::ObjectBinaryBlob clamped;
    clamped.forceClampToGround = true;
    clamped.parse(data, size);
    return 0;
}
