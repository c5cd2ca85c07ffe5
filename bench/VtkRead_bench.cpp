// Reading a VTK XML result surface (90,000 points, four fields) with the CAE
// layer's reader against VTK 9's own reader on the same files. VTK's side
// runs in Python (python3-vtk9): its time is measured inside the script,
// per read, so the interpreter's start is not counted. Without the module
// the VTK rows are skipped with a message.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Vtk/VtkHandler.h"
#include "Vtk/VtkReaders.h"

namespace {

namespace fs = std::filesystem;

const fs::path& benchFolder()
{
    static const fs::path folder = [] {
        const fs::path out = fs::temp_directory_path() / "orq_bench_vtk";
        fs::create_directories(out);
        const std::string command = std::string("/usr/bin/python3 ") + CAE_VTK_REFERENCE_SCRIPT + " " + out.string() +
                                    " --large 300 > /dev/null 2>&1";
        if (std::system(command.c_str()) != 0)
            return fs::path();
        return out;
    }();
    return folder;
}

std::vector<uint8_t> readBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void ourReader(benchmark::State& state, const char* name)
{
    if (benchFolder().empty()) {
        state.SkipWithError("python3-vtk9 is not installed: no files to read");
        return;
    }
    const std::vector<uint8_t> bytes = readBytes(benchFolder() / name);
    for (auto _ : state) {
        CAE::VTKHandler handler(nullptr, "");
        auto file = std::dynamic_pointer_cast<CAE::VTKPolyDataFile>(handler.load(bytes.data(), bytes.size(), name));
        if (!file || file->piece.points.empty())
            state.SkipWithError("the file did not read");
        benchmark::DoNotOptimize(file);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

// VTK's reader from the same file on disk; the file's bytes come from the
// page cache after the first read, as ours come from memory.
void vtkReader(benchmark::State& state, const char* name)
{
    if (benchFolder().empty()) {
        state.SkipWithError("python3-vtk9 is not installed: VTK's reader cannot run");
        return;
    }
    const fs::path file = benchFolder() / name;
    for (auto _ : state) {
        const std::string command =
            std::string("/usr/bin/python3 ") + CAE_VTK_REFERENCE_SCRIPT + " --time " + file.string() + " 5";
        FILE* pipe = popen(command.c_str(), "r");
        double seconds = -1;
        if (!pipe || std::fscanf(pipe, "%lf", &seconds) != 1 || seconds <= 0) {
            if (pipe)
                pclose(pipe);
            state.SkipWithError("VTK's reader did not run");
            return;
        }
        pclose(pipe);
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(file)));
}

BENCHMARK_CAPTURE(ourReader, appended_zlib, "large_appended-raw_z.vtp")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(vtkReader, appended_zlib, "large_appended-raw_z.vtp")
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ourReader, inline_base64, "large_binary_raw.vtp")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(vtkReader, inline_base64, "large_binary_raw.vtp")
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace
