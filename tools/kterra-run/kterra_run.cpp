// kterra-run: drives the engine of libORQ.so headless through its public entry.
//
//   kterra-run SCRIPT.json OUTDIR [--size WxH]
//
// SCRIPT is a JSON array of steps:
//   {"execute": <command object or array>}  the command text goes to Tarv::kTerra::execute;
//                                           OUTDIR/replies.jsonl gets {"step", "result", "reply"}
//   {"frames": N}                           renders N frames
//   {"idle": true}                          renders until nothing loads and no redraw is asked (at most 20 s or
//                                           "seconds", and at most "max-frames" frames when given); OUTDIR/idle.jsonl
//                                           gets {"step", "frames", "requested", "settled"}, "requested"
//                                           counting the frames the engine asked for
//   {"screenshot": "NAME.png", "composite": ID}
//                                           asks for a screenshot and writes OUTDIR/NAME.png when it arrives
//   {"input": {"type": K, "x", "y", "dx", "dy", "value"}, "composite": ID}
//                                           hands a gesture event to the composite's layers;
//                                           OUTDIR/replies.jsonl gets {"step", "result": consumed}
//   {"dataSource": {"prefix": P, "folder": F}}
//                                           adds a host data source (Tarv::kTerra::addDataSource) that
//                                           answers P + NAME with the file F/NAME (relative names inside F only)
// Relative paths in commands resolve against the script's folder (the run
// works there). The engine log goes to OUTDIR/log.txt, every callback the
// engine sends to OUTDIR/callbacks.jsonl ({"step", "composite", "event"}).
// Exit codes: 0 the script ran (commands may have failed), 1 the script could
// not be read, 2 the engine or rendering could not start, 3 the script ran but
// a file of OUTDIR could not be written (each named with why on the standard
// error; a screenshot not written whole is removed).
//
// Rendering is OpenGL on EGL's surfaceless platform (Mesa), into a pbuffer of
// the given size (800x600 by default), grown when a composite window set by
// the script reaches beyond it; no display is needed. Every frame is
// finished (glFinish) before the script goes on.

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Resource/DataRequest.h"
#include "Resource/IDataSource.h"
#include "Tarv/ICallbackExecutor.h"
#include "Tarv/kTerra.h"

namespace fs = std::filesystem;

namespace {

constexpr int kScriptUnreadable = 1;
constexpr int kCannotStart = 2;
constexpr int kOutputUnwritten = 3;

// The errno of the first line each record file of OUTDIR could not take, for
// the report at the end of the run.
std::mutex gRecordFailuresLock;
std::map<const std::ostream*, int> gRecordFailures;

void writeRecordLine(std::ostream& file, const std::string& text)
{
    errno = 0;
    file << text << "\n";
    file.flush();
    if (!file) {
        std::lock_guard<std::mutex> guard(gRecordFailuresLock);
        gRecordFailures.emplace(&file, errno != 0 ? errno : EIO);
    }
}

// 0 when every line went in.
int recordFailure(std::ostream& file)
{
    errno = 0;
    if (file.flush())
        return 0;
    std::lock_guard<std::mutex> guard(gRecordFailuresLock);
    const auto it = gRecordFailures.find(&file);
    return it != gRecordFailures.end() ? it->second : errno != 0 ? errno : EIO;
}
// The largest side of the target, as --size allows it.
constexpr int64_t kLargestTarget = 16384;

std::string compact(const Json::Value& value)
{
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    writer["precision"] = 17;
    return Json::writeString(writer, value);
}

bool parseJson(const std::string& text, Json::Value& out, std::string* errors = nullptr)
{
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string ignored;
    std::string& report = errors ? *errors : ignored;
    try {
        return reader->parse(text.data(), text.data() + text.size(), &out, &report);
    } catch (const Json::Exception& e) {
        // The reader throws rather than answer false for text nested deeper
        // than its limit (1000 levels).
        report = std::string(e.what()) + "\n";
        out = Json::Value();
        return false;
    }
}

// Standard Base64 back to bytes; false on a character outside the alphabet.
bool decodeBase64(const std::string& text, std::vector<uint8_t>& out)
{
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '+')
            return 62;
        if (c == '/')
            return 63;
        return -1;
    };
    out.clear();
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        if (c == '=')
            break;
        const int v = value(c);
        if (v < 0)
            return false;
        bits = (bits << 6) | static_cast<uint32_t>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<uint8_t>((bits >> count) & 0xFF));
        }
    }
    return true;
}

// A host data source that serves the files of one folder: prefix + NAME is
// the file FOLDER/NAME. Names that leave the folder are not served.
class FolderDataSource : public Tarv::IDataSource {
public:
    FolderDataSource(const std::string& prefix, fs::path folder)
        : Tarv::IDataSource("kterra-run folder", {prefix}, false, 1), prefix_(prefix), folder_(std::move(folder))
    {
    }

    bool loadData(const std::string& url, int32_t, const uint8_t** data, uint64_t* size) override
    {
        if (url.compare(0, prefix_.size(), prefix_) != 0)
            return false;
        const fs::path name = fs::path(url.substr(prefix_.size())).lexically_normal();
        if (name.empty() || name.is_absolute() || *name.begin() == "..")
            return false;
        std::ifstream in(folder_ / name, std::ios::binary);
        if (!in)
            return false;
        auto bytes = std::make_unique<std::vector<uint8_t>>(std::istreambuf_iterator<char>(in),
                                                           std::istreambuf_iterator<char>());
        *data = bytes->data();
        *size = bytes->size();
        std::lock_guard<std::mutex> guard(lock_);
        served_[bytes->data()] = std::move(bytes);
        return true;
    }
    void releaseData(const std::string&, int32_t, const uint8_t* data) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        served_.erase(data);
    }
    void cancelData(const std::string&, int32_t, Resource::CanceledJobHandler*) override {}

private:
    std::string prefix_;
    fs::path folder_;
    std::mutex lock_;
    std::map<const uint8_t*, std::unique_ptr<std::vector<uint8_t>>> served_;
};

// A headless OpenGL target: EGL on Mesa's surfaceless platform with a pbuffer.
class HeadlessGL {
public:
    bool open(int width, int height, std::string& error)
    {
        auto getPlatformDisplay =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (getPlatformDisplay)
            display_ = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (display_ == EGL_NO_DISPLAY)
            display_ = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        EGLint major = 0, minor = 0;
        if (display_ == EGL_NO_DISPLAY || !eglInitialize(display_, &major, &minor)) {
            display_ = EGL_NO_DISPLAY;
            error = "no EGL display";
            return false;
        }
        const EGLint configAttribs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8,
                                        EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8, EGL_DEPTH_SIZE, 24, EGL_STENCIL_SIZE, 8,
                                        EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
        EGLConfig config = nullptr;
        EGLint count = 0;
        if (!eglChooseConfig(display_, configAttribs, &config, 1, &count) || count < 1) {
            error = "no EGL configuration with a pbuffer, depth 24 and stencil 8";
            return false;
        }
        config_ = config;
        const EGLint surfaceAttribs[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
        surface_ = eglCreatePbufferSurface(display_, config, surfaceAttribs);
        if (surface_ == EGL_NO_SURFACE || !eglBindAPI(EGL_OPENGL_API)) {
            error = "no pbuffer of the requested size";
            return false;
        }
        width_ = width;
        height_ = height;
        const EGLint contextAttribs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 2,
                                         EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                         EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE};
        context_ = eglCreateContext(display_, config, EGL_NO_CONTEXT, contextAttribs);
        if (context_ == EGL_NO_CONTEXT) {
            const EGLint plain[] = {EGL_NONE};
            context_ = eglCreateContext(display_, config, EGL_NO_CONTEXT, plain);
        }
        if (context_ == EGL_NO_CONTEXT || !eglMakeCurrent(display_, surface_, surface_, context_)) {
            error = "no current OpenGL context";
            return false;
        }
        return true;
    }

    // A pbuffer cannot change its size: a new one takes the old one's place
    // under the same context, which keeps every object the engine made.
    bool resize(int width, int height)
    {
        const EGLint surfaceAttribs[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
        EGLSurface larger = eglCreatePbufferSurface(display_, config_, surfaceAttribs);
        if (larger == EGL_NO_SURFACE)
            return false;
        if (!eglMakeCurrent(display_, larger, larger, context_)) {
            eglDestroySurface(display_, larger);
            eglMakeCurrent(display_, surface_, surface_, context_);
            return false;
        }
        eglDestroySurface(display_, surface_);
        surface_ = larger;
        width_ = width;
        height_ = height;
        return true;
    }

    int width() const { return width_; }
    int height() const { return height_; }

    ~HeadlessGL()
    {
        if (display_ == EGL_NO_DISPLAY)
            return;
        eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (context_ != EGL_NO_CONTEXT)
            eglDestroyContext(display_, context_);
        if (surface_ != EGL_NO_SURFACE)
            eglDestroySurface(display_, surface_);
        // The display stays initialised: terminating it unloads the driver
        // before the leak check can name what it still holds.
        eglReleaseThread();
    }

private:
    EGLDisplay display_ = EGL_NO_DISPLAY;
    EGLSurface surface_ = EGL_NO_SURFACE;
    EGLContext context_ = EGL_NO_CONTEXT;
    EGLConfig config_ = nullptr;
    int width_ = 0, height_ = 0;
};

// Collects what the engine sends back: every event goes to callbacks.jsonl,
// screenshots are kept until the script takes them.
class Executor : public Tarv::ICallbackExecutor {
public:
    explicit Executor(std::ofstream& events) : events_(events) {}

    void callback(int compositeId, const std::string& json) override
    {
        Json::Value event;
        if (!parseJson(json, event))
            event = json;
        record(compositeId, event);
        const std::string action = event.isObject() ? event.get("action", "").asString() : std::string();
        if (action == "screenShotAvailable" || action == "noScreenShotAvailable")
            screenshots.push_back({compositeId, event, {}});
        if (event.isObject() && event.isMember("active-io"))
            loading = event["active-io"].asBool();
    }

    bool dataCallback(int compositeId, const std::string& json, const std::vector<uint8_t>& data) override
    {
        Json::Value event;
        if (!parseJson(json, event))
            event = json;
        record(compositeId, event);
        if (event.isObject() && event.get("action", "").asString() == "screenShotAvailable") {
            screenshots.push_back({compositeId, event, data});
            return true;
        }
        return false;
    }

    void requestRendering(int) override { redrawRequested = true; }

    // The host's answer to data requests of virtual sources (engine option
    // "virtualSources"): the file host-data/NAME beside the script, NAME being
    // the request's name as a plain file name. Each request is recorded as a
    // "hostDataRequest" event. Worker threads.
    bool loadData(Tarv::DataRequest& request) override
    {
        Json::Value event(Json::objectValue);
        event["action"] = "hostDataRequest";
        event["name"] = request.name;
        event["type"] = request.type;
        event["layer-id"] = request.layerId;
        event["id"] = request.id;
        event["source-id"] = request.sourceId;
        event["lod"] = request.lod;
        for (double v : {request.minX, request.minY, request.maxX, request.maxY})
            event["box"].append(v);
        record(-1, event);
        const fs::path name(request.name);
        if (name.empty() || name != name.filename() || name == "." || name == "..")
            return false;
        std::ifstream in(fs::path("host-data") / name, std::ios::binary);
        if (!in)
            return false;
        auto bytes = std::make_unique<std::vector<uint8_t>>(std::istreambuf_iterator<char>(in),
                                                           std::istreambuf_iterator<char>());
        request.data = bytes->data();
        request.size = static_cast<int32_t>(bytes->size());
        std::lock_guard<std::mutex> guard(servedLock_);
        served_[bytes->data()] = std::move(bytes);
        return true;
    }
    void releaseData(Tarv::DataRequest& request) override
    {
        std::lock_guard<std::mutex> guard(servedLock_);
        served_.erase(request.data);
    }

    struct Screenshot {
        int composite;
        Json::Value event;
        std::vector<uint8_t> bytes;
    };
    std::vector<Screenshot> screenshots;
    // Set by the engine's threads, read by the frame loop.
    std::atomic<bool> redrawRequested{false};
    std::atomic<bool> loading{false};
    int step = -1;

private:
    void record(int compositeId, const Json::Value& event)
    {
        std::lock_guard<std::mutex> guard(recordLock_);
        Json::Value line(Json::objectValue);
        line["step"] = step;
        line["composite"] = compositeId;
        line["event"] = event;
        writeRecordLine(events_, compact(line));
    }

    std::ofstream& events_;
    std::mutex recordLock_;
    std::mutex servedLock_;
    std::map<const uint8_t*, std::unique_ptr<std::vector<uint8_t>>> served_;
};

void usage()
{
    std::cerr << "usage: kterra-run SCRIPT.json OUTDIR [--size WxH] [--initialize JSON-OBJECT]\n";
}

bool parseSize(const std::string& text, int& width, int& height)
{
    const size_t x = text.find('x');
    if (x == std::string::npos)
        return false;
    char* end = nullptr;
    const long w = std::strtol(text.c_str(), &end, 10);
    if (end != text.c_str() + x)
        return false;
    const long h = std::strtol(text.c_str() + x + 1, &end, 10);
    if (*end != '\0' || w < 1 || h < 1 || w > kLargestTarget || h > kLargestTarget)
        return false;
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
}

class Runner {
public:
    Runner(int contextId, Executor& executor, HeadlessGL& gl, const fs::path& outDir, std::ofstream& replies)
        : contextId_(contextId), executor_(executor), gl_(gl), outDir_(outDir), replies_(replies),
          idles_(outDir / "idle.jsonl", std::ios::trunc)
    {
    }

    void run(const Json::Value& script)
    {
        for (Json::ArrayIndex i = 0; i < script.size(); ++i) {
            executor_.step = static_cast<int>(i);
            const Json::Value& step = script[i];
            if (!step.isObject()) {
                std::cerr << "step " << i << ": not an object, skipped\n";
            } else if (step.isMember("execute")) {
                execute(static_cast<int>(i), step["execute"]);
            } else if (step.isMember("frames")) {
                const Json::Value& n = step["frames"];
                if (!n.isIntegral() || n.asInt64() < 0 || n.asInt64() > 100000)
                    std::cerr << "step " << i << ": \"frames\" must be a count from 0 to 100000\n";
                else
                    for (int64_t f = 0; f < n.asInt64(); ++f)
                        frame();
            } else if (step.isMember("idle")) {
                idle(static_cast<int>(i), step);
            } else if (step.isMember("screenshot")) {
                screenshot(static_cast<int>(i), step);
            } else if (step.isMember("input")) {
                input(static_cast<int>(i), step);
            } else if (step.isMember("dataSource")) {
                dataSource(static_cast<int>(i), step["dataSource"]);
            } else {
                std::cerr << "step " << i << ": unknown step, skipped\n";
            }
        }
    }

private:
    // Each frame is finished before the next step: the software rasteriser
    // otherwise queues the work until a read-back, and a later screenshot
    // pays for every frame before it.
    void frame()
    {
        executor_.redrawRequested = false;
        Tarv::kTerra::render(contextId_, Tarv::ALL);
        glFinish();
    }

    void execute(int index, const Json::Value& command)
    {
        std::string reply;
        const bool ok = Tarv::kTerra::execute(contextId_, compact(command), reply);
        Json::Value line(Json::objectValue);
        line["step"] = index;
        line["result"] = ok;
        Json::Value parsed;
        if (reply.empty())
            line["reply"] = Json::Value();
        else if (parseJson(reply, parsed))
            line["reply"] = parsed;
        else
            line["reply"] = reply;
        writeRecordLine(replies_, compact(line));
        if (ok)
            fitTargetToWindows(index, command);
    }

    // A composite window reaching beyond the target would be drawn only in
    // part, the rest of its screenshots black: the target grows to hold it,
    // or the run says why it cannot.
    void fitTargetToWindows(int index, const Json::Value& command)
    {
        if (command.isArray()) {
            for (const Json::Value& one : command)
                fitTargetToWindows(index, one);
            return;
        }
        if (!command.isObject() || !command["command"].isString() ||
            command["command"].asString() != "setCompositeWindow")
            return;
        auto whole = [&](const char* key, int64_t& out) {
            const Json::Value& v = command[key];
            if (v.isNull())
                return true;  // x and y are optional
            if (!v.isInt64())
                return false;
            out = v.asInt64();
            return true;
        };
        int64_t x = 0, y = 0, width = 0, height = 0;
        if (!whole("x", x) || !whole("y", y) || !whole("width", width) || !whole("height", height) || width < 1 ||
            height < 1 || x < 0 || y < 0)
            return;
        const int64_t right = x + width, top = y + height;
        if (right <= gl_.width() && top <= gl_.height())
            return;
        const int64_t newWidth = std::max<int64_t>(right, gl_.width()), newHeight = std::max<int64_t>(top, gl_.height());
        if (newWidth <= kLargestTarget && newHeight <= kLargestTarget && gl_.resize(int(newWidth), int(newHeight)))
            return;
        std::cerr << "step " << index << ": the composite window of " << width << " x " << height << " at (" << x
                  << ", " << y << ") reaches beyond the " << gl_.width() << " x " << gl_.height()
                  << " target, which cannot grow to hold it: only the target's part is drawn\n";
    }

    void dataSource(int index, const Json::Value& fields)
    {
        if (!fields.isObject() || !fields["prefix"].isString() || !fields["folder"].isString() ||
            fields["prefix"].asString().empty()) {
            std::cerr << "step " << index << ": \"dataSource\" needs a \"prefix\" and a \"folder\"\n";
            return;
        }
        // The engine owns the source from here on.
        Tarv::kTerra::addDataSource(
            new FolderDataSource(fields["prefix"].asString(), fs::absolute(fields["folder"].asString())));
    }

    void input(int index, const Json::Value& step)
    {
        const Json::Value& fields = step["input"];
        if (!fields.isObject() || !fields["type"].isInt() || !step["composite"].isInt()) {
            std::cerr << "step " << index << ": \"input\" needs an object with an integer \"type\" and a \"composite\"\n";
            return;
        }
        Tarv::LayerInputEvent event;
        event.kind = fields["type"].asInt();
        auto number = [&](const char* key) { return fields[key].isNumeric() ? fields[key].asFloat() : 0.0f; };
        event.x = number("x");
        event.y = number("y");
        event.z = number("dx");
        event.w = number("dy");
        event.values[0] = number("value");
        Json::Value line(Json::objectValue);
        line["step"] = index;
        line["result"] = Tarv::kTerra::handleInput(step["composite"].asInt(), event);
        writeRecordLine(replies_, compact(line));
    }

    void idle(int index, const Json::Value& step)
    {
        int64_t maxFrames = -1;
        if (step.isMember("max-frames")) {
            const Json::Value& n = step["max-frames"];
            if (!n.isIntegral() || n.asInt64() < 1 || n.asInt64() > 100000)
                std::cerr << "step " << index << ": \"max-frames\" must be a count from 1 to 100000\n";
            else
                maxFrames = n.asInt64();
        }
        int64_t seconds = 20;
        if (step.isMember("seconds")) {
            const Json::Value& n = step["seconds"];
            if (!n.isIntegral() || n.asInt64() < 1 || n.asInt64() > 3600)
                std::cerr << "step " << index << ": \"seconds\" must be a count from 1 to 3600\n";
            else
                seconds = n.asInt64();
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        int64_t frames = 0, requested = 0;
        // One frame at least: the requests of the commands before are answered by it.
        do {
            requested += executor_.redrawRequested ? 1 : 0;
            frame();
            ++frames;
            if (!executor_.redrawRequested && executor_.loading)
                awaitFrameRequest(deadline);
        } while ((executor_.redrawRequested || executor_.loading) && (maxFrames < 0 || frames < maxFrames) &&
                 std::chrono::steady_clock::now() < deadline);
        // Whether the engine stopped asking for frames (an animation that
        // keeps asking never settles).
        Json::Value line(Json::objectValue);
        line["step"] = index;
        line["frames"] = Json::Int64(frames);
        line["requested"] = Json::Int64(requested);
        line["settled"] = !executor_.redrawRequested && !executor_.loading;
        writeRecordLine(idles_, compact(line));
    }

    // While a load runs, the engine asks for a frame as its data arrive: the
    // run waits for that request rather than drawing frames nobody asked
    // for, which on a busy machine take the processor from the load itself.
    // A frame is drawn at least every 50 ms all the same.
    void awaitFrameRequest(std::chrono::steady_clock::time_point deadline)
    {
        const auto until = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
        while (!executor_.redrawRequested && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    void screenshot(int index, const Json::Value& step)
    {
        const Json::Value& name = step["screenshot"];
        if (!name.isString() || name.asString().empty()) {
            std::cerr << "step " << index << ": \"screenshot\" must name a file\n";
            return;
        }
        // The file stays inside OUTDIR.
        const fs::path file = fs::path(name.asString()).filename();
        if (file.empty() || file == "." || file == "..") {
            std::cerr << "step " << index << ": \"" << name.asString() << "\" is no file name\n";
            return;
        }
        Json::Value command(Json::objectValue);
        command["command"] = "getScreenshot";
        if (step.isMember("composite"))
            command["composite"] = step["composite"];
        std::string reply;
        executor_.screenshots.clear();
        if (!Tarv::kTerra::execute(contextId_, compact(command), reply)) {
            std::cerr << "step " << index << ": the screenshot was refused " << reply << "\n";
            return;
        }
        for (int frames = 0; frames < 10 && executor_.screenshots.empty(); ++frames)
            frame();
        if (executor_.screenshots.empty()) {
            std::cerr << "step " << index << ": no screenshot arrived\n";
            return;
        }
        Executor::Screenshot shot = executor_.screenshots.back();
        executor_.screenshots.clear();
        if (shot.event.get("action", "").asString() != "screenShotAvailable") {
            std::cerr << "step " << index << ": the engine had no screenshot\n";
            return;
        }
        std::vector<uint8_t> png = shot.bytes;
        if (png.empty() && !decodeBase64(shot.event["options"].get("data", "").asString(), png)) {
            std::cerr << "step " << index << ": the screenshot is not Base64\n";
            return;
        }
        const fs::path target = outDir_ / file;
        std::ofstream out(target, std::ios::binary);
        const bool opened = out.is_open();
        errno = 0;
        out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
        // Most of a small picture stays in the stream's buffer until the close,
        // where a full disk shows.
        out.close();
        if (!out) {
            const int error = errno;
            std::error_code ec;
            if (opened && fs::is_regular_file(target, ec))
                fs::remove(target, ec);
            std::cerr << "step " << index << ": cannot write " << target << ": "
                      << (error != 0 ? std::strerror(error) : "the write failed") << "\n";
            outputFailed = true;
        }
    }

public:
    // Whether a screenshot could not be written.
    bool outputFailed = false;
    int idlesFailure() { return recordFailure(idles_); }

private:

    int contextId_;
    Executor& executor_;
    HeadlessGL& gl_;
    fs::path outDir_;
    std::ofstream& replies_;
    std::ofstream idles_;
};

} // namespace

// Read by the address sanitizer at start-up when it is linked in: its record
// of dynamic TLS goes stale when Mesa's driver is unloaded and loaded again,
// and the leak check at exit then crashes reading the freed block (as in the
// test programs' main).
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options()
{
    return "intercept_tls_get_addr=0";
}

int main(int argc, char** argv)
{
    // A file grown past the process's size limit is a write that fails, as
    // on a full disk, which the run reports; not an end of the run.
    std::signal(SIGXFSZ, SIG_IGN);
    std::vector<std::string> args(argv + 1, argv + argc);
    int width = 800, height = 600;
    std::vector<std::string> positional;
    Json::Value initializeOptions(Json::objectValue);
    initializeOptions["cachePath"] = "";
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--size") {
            if (i + 1 >= args.size() || !parseSize(args[i + 1], width, height)) {
                std::cerr << "kterra-run: --size takes WIDTHxHEIGHT (1 to 16384 each)\n";
                return kScriptUnreadable;
            }
            ++i;
        } else if (args[i] == "--initialize") {
            // Engine options laid over the defaults (e.g. a text rendering method).
            Json::Value extra;
            std::string errors;
            if (i + 1 >= args.size() || !parseJson(args[i + 1], extra, &errors) || !extra.isObject()) {
                std::cerr << "kterra-run: --initialize takes a JSON object of engine options\n" << errors;
                return kScriptUnreadable;
            }
            for (const std::string& key : extra.getMemberNames())
                initializeOptions[key] = extra[key];
            ++i;
        } else {
            positional.push_back(args[i]);
        }
    }
    if (positional.size() != 2) {
        usage();
        return kScriptUnreadable;
    }

    std::error_code ec;
    const fs::path scriptPath = fs::absolute(positional[0], ec);
    std::ifstream scriptFile(scriptPath, std::ios::binary);
    std::stringstream text;
    text << scriptFile.rdbuf();
    Json::Value script;
    std::string errors;
    if (!scriptFile || !parseJson(text.str(), script, &errors) || !script.isArray()) {
        std::cerr << "kterra-run: " << positional[0]
                  << (scriptFile ? " is not a JSON array of steps" : " cannot be read") << "\n"
                  << errors;
        return kScriptUnreadable;
    }
    const fs::path outDir = fs::absolute(positional[1], ec);
    fs::create_directories(outDir, ec);
    if (ec) {
        std::cerr << "kterra-run: cannot make " << outDir << ": " << ec.message() << "\n";
        return kCannotStart;
    }
    std::ofstream replies(outDir / "replies.jsonl", std::ios::trunc);
    std::ofstream events(outDir / "callbacks.jsonl", std::ios::trunc);
    // The engine logs to standard output.
    if (!std::freopen((outDir / "log.txt").c_str(), "w", stdout)) {
        std::cerr << "kterra-run: cannot write the log in " << outDir << "\n";
        return kCannotStart;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    fs::current_path(scriptPath.parent_path(), ec);

    HeadlessGL gl;
    std::string glError;
    if (!gl.open(width, height, glError)) {
        std::cerr << "kterra-run: " << glError << "\n";
        return kCannotStart;
    }
    if (!Tarv::kTerra::initialize(compact(initializeOptions))) {
        std::cerr << "kterra-run: the engine did not start (see log.txt)\n";
        return kCannotStart;
    }
    Executor executor(events);
    Tarv::kTerra::ContextParameters params;
    const int contextId = Tarv::kTerra::createContext(params, &executor);
    if (contextId == -1) {
        std::cerr << "kterra-run: no render context (see log.txt)\n";
        Tarv::kTerra::destroy();
        return kCannotStart;
    }

    Runner runner(contextId, executor, gl, outDir, replies);
    runner.run(script);

    std::string reply;
    Tarv::kTerra::execute(contextId, R"({"command": "destroyComposite", "composite": -1})", reply);
    Tarv::kTerra::destroyContext(contextId);
    Tarv::kTerra::destroy();
    // A run whose record cannot be read back whole is no run that went well.
    bool written = !runner.outputFailed;
    const auto check = [&](const char* name, const char* why) {
        if (!why)
            return;
        std::cerr << "kterra-run: cannot write " << (outDir / name) << ": " << why << "\n";
        written = false;
    };
    const auto reason = [](int error) { return error != 0 ? std::strerror(error) : nullptr; };
    check("idle.jsonl", reason(runner.idlesFailure()));
    check("replies.jsonl", reason(recordFailure(replies)));
    check("callbacks.jsonl", reason(recordFailure(events)));
    // The engine's lines went out one by one: the reason of the first that
    // failed is gone, unless the last flush gives one.
    errno = 0;
    const bool logWritten = std::fflush(stdout) == 0 && !std::ferror(stdout);
    check("log.txt", logWritten ? nullptr : errno != 0 ? std::strerror(errno) : "a line of the log was not written");
    return written ? 0 : kOutputUnwritten;
}
