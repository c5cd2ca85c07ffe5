// Page reads of the kernel stand-in: values per second through GetData on a
// 10,000-row reference point page, against a plain loop over the same
// values held in vectors.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ZEPH_Kernel.h"

namespace {

using namespace zeph;

constexpr unsigned kRows = 10000;
constexpr int kColumns = 4; // number, X, Y, Z

struct Fixture {
  std::string dir;
  std::unique_ptr<cZEPH_Conduit> conduit;
  std::unique_ptr<cZEPH_DataInterface> di;

  Fixture() {
    char tmpl[] = "/tmp/zeph_bench_XXXXXX";
    dir = mkdtemp(tmpl);
    setenv("ZEPH_DATA_DIR", dir.c_str(), 1);
    hZEPH_Session s = nullptr;
    gZEPH_StartConduit("Software\\Velmar Optics\\ORQ\\", &s);
    conduit = std::make_unique<cZEPH_Conduit>(s);
    conduit->Login(ZEPH_DEFAULT_USER, ZEPH_DEFAULT_PASSWORD);
    conduit->LoadLibraryW(ZEPH_MODULE_ORQ);
    conduit->StartModule(ZEPH_MODULE_ORQ_EL);

    hZEPH_Interface cat = nullptr;
    conduit->CreateDI(ZEPH_DI_REFERENCE_CATALOG, &cat);
    cZEPH_DataInterface catOwner(cat);
    gZEPH_DataInterface_SelectPage(cat, ZEPH_PAGE_REFERENCE_CATALOG);
    gZEPH_DataInterface_ExecCommand(cat, ZEPH_CMD_NEW);
    sZEPH_Value path;
    gZEPH_DataInterface_GetData(cat, ZEPH_COL_CAT_PATH, &path);
    std::wstring item = path.pwszValue;
    gZEPH_DataInterface_ExecCommand(cat, ZEPH_CMD_COMMIT);

    hZEPH_Interface h = nullptr;
    conduit->CreateDI(item.c_str(), &h);
    di = std::make_unique<cZEPH_DataInterface>(h);
    gZEPH_DataInterface_SelectPage(h, ZEPH_PAGE_REFERENCE_POINTS);
    gZEPH_DataInterface_ExecCommand(h, ZEPH_CMD_EDIT);
    for (unsigned r = 0; r < kRows; ++r) {
      gZEPH_DataInterface_ExecCommand(h, ZEPH_CMD_NEW);
      sZEPH_Value n = sZEPH_Value::Int(static_cast<int>(r));
      gZEPH_DataInterface_SetData(h, 0, &n);
      for (int c = 1; c <= 3; ++c) {
        sZEPH_Value v = sZEPH_Value::Double(r * 0.5 + c);
        gZEPH_DataInterface_SetData(h, c, &v);
      }
    }
    gZEPH_DataInterface_ExecCommand(h, ZEPH_CMD_COMMIT);
  }
  ~Fixture() {
    di.reset();
    conduit.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Fixture& Shared() {
  static Fixture f;
  return f;
}

void BM_GetDataPage(benchmark::State& state) {
  hZEPH_Interface h = Shared().di->GetHandle();
  gZEPH_Interface_SetUnits(h, static_cast<int>(state.range(0)), ZEPH_ANGLE_RAD);
  double sum = 0;
  for (auto _ : state) {
    gZEPH_Interface_ReadLock(h);
    gZEPH_DataInterface_Begin(h);
    bool end = false;
    sZEPH_Value v;
    while (gZEPH_DataInterface_IsEnd(h, &end) == ZEPH_OK && !end) {
      gZEPH_DataInterface_GetData(h, 0, &v);
      sum += v.iValue;
      for (int c = 1; c <= 3; ++c) {
        gZEPH_DataInterface_GetData(h, c, &v);
        sum += v.dValue;
      }
      gZEPH_DataInterface_Move(h);
    }
    gZEPH_Interface_Release(h);
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kRows * kColumns);
}
// Unit 1 stores as read; unit 4 converts every length.
BENCHMARK(BM_GetDataPage)->Arg(ZEPH_LENGTH_MM)->Arg(ZEPH_LENGTH_M)->Unit(benchmark::kMillisecond);

void BM_PlainVectorBaseline(benchmark::State& state) {
  std::vector<int> numbers(kRows);
  std::vector<std::vector<double>> xyz(kRows, std::vector<double>(3));
  for (unsigned r = 0; r < kRows; ++r) {
    numbers[r] = static_cast<int>(r);
    for (int c = 0; c < 3; ++c) xyz[r][c] = r * 0.5 + c + 1;
  }
  double sum = 0;
  for (auto _ : state) {
    for (unsigned r = 0; r < kRows; ++r) {
      sum += numbers[r];
      for (int c = 0; c < 3; ++c) sum += xyz[r][c];
      benchmark::ClobberMemory();
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kRows * kColumns);
}
BENCHMARK(BM_PlainVectorBaseline)->Unit(benchmark::kMillisecond);

} // namespace
