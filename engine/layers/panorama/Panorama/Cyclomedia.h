#pragma once

// "Cyclomedia" (also "Cyclorama" and "Aquarama"): street-level recordings
// addressed by the service's image id. The layer asks a WFS endpoint for an
// image's position and another for the recordings around it, writes the
// image's panorama description itself (tiles cut by the service's image
// cutter), and lays a disc on the street under every neighbouring recording;
// clicking a disc moves there. It steers the panorama camera ("PanoInput")
// with JSON commands. Positions are UTM easting, northing and height in the
// image's zone.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Panorama/CyclomediaLink.h"
#include "Panorama/CyclomediaWfs.h"
#include "Panorama/PanoLayer.h"

namespace Resource {
struct Request;
}

namespace Pano {

class Cyclomedia : public PanoLayer {
public:
    using Handler = bool (Cyclomedia::*)(const Json::Value& params, Json::Value& result);
    // Every layer of this kind answers to this id, whatever "createLayer" asked.
    static constexpr int32_t kLayerId = 4096;
    // Limits of the generated description: deeper trees or larger tiles are refused.
    static constexpr int32_t kMaxLodDepth = 8;
    static constexpr int32_t kMaxTileSize = 8192;

    Cyclomedia();
    ~Cyclomedia() override;
    static Tarv::IBaseLayer* create(int32_t id);

    bool executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies) override;
    void registerCommands() override;
    void render(const Tarv::LayerRenderArgs& args) override;
    void release() override;
    bool handleInput(const Tarv::LayerInputEvent& event) override;
    void setImage(const std::string& url, double yaw, double pitch, double zoom, const double position[3],
                  bool animate, const std::string& suffix, bool fromJson) override;

    bool configure(const Json::Value& params, Json::Value& result);
    // A metadata answer arrived (API thread).
    void onImageInfo(CyclomediaImageInfo* info);
    // A recordings answer arrived (API thread).
    void onRecordings(CyclomediaNavigation* answer);
    void showImage(const std::string& imageId, double yaw, double pitch, double zoom, const double position[3],
                   bool animate, const std::string& suffix, bool fromJson);
    std::string buildCycloramaXml() const;
    void rebuildLinks();

    std::shared_ptr<CyclomediaImageInfo> imageInfo;
    std::shared_ptr<CyclomediaNavigation> recordingsRequest;
    std::string imageInfoUrl;
    std::string recordingsUrl;
    double navigationDistance = 0;
    std::string username;
    std::string password;
    std::string requestedImageId;
    double linkSize = 0;
    bool ignorePeerVerification = false;
    bool useTallTiles = true;
    int32_t tileSize = 0;
    int32_t lodDepth = 0;
    double requestedYaw = 0, requestedPitch = 0, requestedZoom = 0;
    bool requestedAnimate = true;
    std::shared_ptr<CyclomediaLinkTexture> cycloramaLinkTexture;
    std::shared_ptr<CyclomediaLinkTexture> aquaramaLinkTexture;
    std::vector<std::shared_ptr<CyclomediaLink>> links;
    // The metadata of the image shown (the discs are placed around it).
    CyclomediaImagePosition shown;

private:
    void sendCommand(Json::Value command);
    void loadRequest(const std::shared_ptr<Resource::Handler>& handler, const std::string& url);
    void dropRequests();

    std::map<std::string, Handler> ownCommands_;
};

// The search box around a geodetic position (degrees, metres): the corners
// distance metres west-south and east-north of it, raised by height, as
// "minLon,minLat,maxLon,maxLat" with 16 significant digits.
std::string cyclomediaSearchBox(double longitude, double latitude, double height, double distance);
// A recording's offset from an image in the image's east/north/up frame.
void cyclomediaEastNorthUp(const double image[3], const double recording[3], double out[3]);
// An id made safe for a URL: characters other than letters, digits and
// "-._~" are percent-encoded.
std::string cyclomediaUrlPart(const std::string& id);

} // namespace Pano
