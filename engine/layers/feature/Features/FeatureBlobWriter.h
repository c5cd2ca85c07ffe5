#pragma once

// Builds a feature blob ("Tarvblob", data version 5) in memory, feature by
// feature. Features begun while a composite is open become its children; the
// nesting rules are checked as the caller goes and broken ones raise the
// writer's exceptions, after which the writer must not be serialised.

#include <array>
#include <cstdint>
#include <exception>
#include <map>
#include <string>
#include <vector>

namespace Tarv {

struct NoCurrentFeatureException : std::exception {
    const char* what() const noexcept override { return "no feature is open"; }
};
struct CannotCreateHierarchyWithNonContainerFeature : std::exception {
    const char* what() const noexcept override { return "a feature was begun inside a feature that is not a container"; }
};
struct ContainerFeatureHasNoDescendants : std::exception {
    const char* what() const noexcept override { return "a container feature ended without children"; }
};
struct InvalidFeatureTypeException : std::exception {
    const char* what() const noexcept override { return "the feature type does not take this content"; }
};
struct FailedToWriteInStream : std::exception {
    const char* what() const noexcept override { return "writing the blob failed"; }
};

class FeatureBlobWriter {
public:
    struct MetadataEntry {
        int32_t key = 0;
        int32_t val = 0;
        uint32_t crc = 0;
        int32_t type = 0;  // low byte is the type code, the rest the pad bytes
    };
    struct Record {
        int32_t index = 0;
        std::vector<std::array<double, 3>> positions;
        std::vector<uint8_t> nodeFlags;
        std::string text;
        float rad = 0;
        double centre[3] = {0, 0, 0};
        std::vector<int32_t> children;
        std::vector<MetadataEntry> metadata;
        std::string stringId;
        uint8_t layer = 0;
        uint8_t type = 0;
        uint8_t flags = 0;
        uint8_t textAlignment = 0;
    };

    void beginPoint();
    void beginPolyline();
    void beginRing();
    void beginCollection();

    void addPoint(double x, double y, double z);
    void addNode(double x, double y, double z, uint8_t flag);
    void addMetadata(const std::string& key, const std::string& value, int32_t type);
    void setStringId(const std::string& id);
    void endFeature();
    void beginHoles() { holeMarking_ = true; }
    void endHoles() { holeMarking_ = false; }

    void serialize(std::string& out) const;

    static uint32_t keyChecksum(const std::string& key);
    const std::vector<Record>& features() const { return features_; }
    const std::string& metaStrings() const { return metaStrings_; }

private:
    Record& beginFeature();
    Record& current();
    int32_t writeMetaString(const std::string& text);
    void computeCentre(Record& record);

    std::map<std::string, int32_t> keyOffsets_;
    std::vector<Record> features_;
    std::string metaStrings_;
    std::vector<size_t> open_;
    int32_t openComposites_ = 0;
    uint8_t currentLayer_ = 0;
    bool holeMarking_ = false;
};

} // namespace Tarv
