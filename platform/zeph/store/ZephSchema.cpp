#include "store/ZephSchema.h"

#include "ZEPH_Codes.h"

namespace zeph {
namespace standin {

int CellTypeOf(const Cell& c) {
  return c.Visit(CellVisitor{
                        [](std::monostate) -> int { return ZEPH_TYPE_NONE; },
                        [](int) -> int { return ZEPH_TYPE_INT; },
                        [](double) -> int { return ZEPH_TYPE_DOUBLE; },
                        [](long long) -> int { return ZEPH_TYPE_INT64; },
                        [](bool) -> int { return ZEPH_TYPE_FLAG; },
                        [](const std::wstring&) -> int { return ZEPH_TYPE_WSTRING; },
                        [](const std::vector<int>&) -> int { return ZEPH_TYPE_INT_LIST; },
                        [](const std::vector<double>&) -> int { return ZEPH_TYPE_DOUBLE_LIST; },
                        [](const std::vector<std::wstring>&) -> int { return ZEPH_TYPE_WSTRING_LIST; },
                        [](const std::vector<unsigned char>&) -> int { return ZEPH_TYPE_BLOB; },
                    });
}

bool CellMatchesType(const Cell& c, int type) {
  return c.Holds<std::monostate>() || CellTypeOf(c) == type;
}

namespace {

constexpr int I = ZEPH_TYPE_INT, D = ZEPH_TYPE_DOUBLE, S = ZEPH_TYPE_WSTRING, F = ZEPH_TYPE_FLAG,
              SL = ZEPH_TYPE_WSTRING_LIST, L = ZEPH_TYPE_INT64;
constexpr int LEN = ZEPH_UNITKIND_LENGTH, ANG = ZEPH_UNITKIND_ANGLE;

bool Sortable(int type) {
  return type != ZEPH_TYPE_BLOB && type != ZEPH_TYPE_INT_LIST && type != ZEPH_TYPE_DOUBLE_LIST &&
         type != ZEPH_TYPE_WSTRING_LIST;
}
ColumnSchema Col(const wchar_t* name, int type, int unit = 0) { return ColumnSchema{name, type, unit, {}, false, Sortable(type)}; }
ColumnSchema RO(const wchar_t* name, int type, int unit = 0) { return ColumnSchema{name, type, unit, {}, true, true}; }
ColumnSchema Choice(const wchar_t* name, std::vector<const wchar_t*> choices) {
  return ColumnSchema{name, I, 0, std::move(choices), false, true};
}

std::vector<ColumnSchema> With(std::vector<ColumnSchema> head, std::vector<ColumnSchema> tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// Name, description, created, modified: the head of every default page.
std::vector<ColumnSchema> MetaColumns() {
  return {Col(L"ids_Label_Name", S), Col(L"ids_Label_Description", S), RO(L"ids_Label_Created", L),
          RO(L"ids_Label_Modified", L)};
}
// Pages whose column 4 is free carry the item's path there.
std::vector<ColumnSchema> MetaAndPath() {
  return With(MetaColumns(), {RO(L"ids_Label_Path", S)});
}


PageSchema Single(const wchar_t* name, std::vector<ColumnSchema> cols) {
  PageSchema p{name, PageKind::Single, std::move(cols), {}};
  p.initialRows.push_back(Row(p.columns.size()));
  return p;
}

// Point tables: number, X Y Z, Sx Sy Sz, rays, name, state.
std::vector<ColumnSchema> PointColumns() {
  return {Col(L"ids_Label_Number", I), Col(L"ids_Label_X", D, LEN), Col(L"ids_Label_Y", D, LEN),
          Col(L"ids_Label_Z", D, LEN), Col(L"ids_Label_SX", D, LEN), Col(L"ids_Label_SY", D, LEN),
          Col(L"ids_Label_SZ", D, LEN), Col(L"ids_Label_Rays", I), Col(L"ids_Label_PointName", S),
          Col(L"ids_Label_State", I)};
}

const std::vector<const wchar_t*> kFormatsPoints = {L"ids_FileFormat_OBC", L"ids_FileFormat_OCN",
                                                    L"ids_FileFormat_QLF"};
const std::vector<const wchar_t*> kUnits = {L"dfi_Unit_MM", L"dfi_Unit_CM", L"dfi_Unit_DM", L"dfi_Unit_M",
                                            L"dfi_Unit_KM", L"dfi_Unit_Inch", L"dfi_Unit_Feet", L"dfi_Unit_Yard"};

struct Schemas {
  PageSchema catalog[10];
  PageSchema cameraDefault, scaleDefault, referenceDefault, referencePoints, adapterDefault, adapterSource,
      adapterTarget, adapterEors, adapterTwo, adapterDistances, groupDefault, groupAdapter, templateDefault,
      templateComponents, templateSettings, globalsProfiles, referenceImport, adapterCommand, templateCommand,
      projectCommand, globalsValueTypes;
  std::vector<const PageSchema*> byType[static_cast<int>(ObjectType::kCount)];
  PageSchema projectDefault, projectSettings, projectComponents, projectProgress, projectImages, projectCameras,
      projectPoints, projectTargets, projectProjected, projectScales, projectMagic, projectBundle, projectFixed,
      projectAdapters, imageDefault, imageObservations, pointCloud, checkSD, checkFTP, checkK5;
  std::vector<const PageSchema*> catalogPages[10];

  Schemas() {
    MakeCatalogPages();
    MakeComponentPages();
    MakeCommandPages();
    MakeProjectPages();
    MakeImagePages();
    MakeCameraCheckPages();
    ListPagesByType();
  }

  // The catalogues' item lists.
  void MakeCatalogPages() {
    const wchar_t* catalogNames[10] = {nullptr, L"ReferenceCatalog_Items", L"CameraCatalog_Items",
                                       L"ScaleCatalog_Items", L"AdapterCatalog_Items", nullptr, nullptr,
                                       nullptr, nullptr, L"TemplateCatalog_Items"};
    for (int k : {1, 2, 3, 4, 9}) {
      catalog[k] = PageSchema{catalogNames[k], PageKind::Catalog,
                              With(MetaAndPath(), {RO(L"ids_Label_Kind", I), RO(L"ids_Label_RefPointType", I)}),
                              {}};
      // Adapters choose their kind on the new row.
      if (k == 4) catalog[k].columns[ZEPH_COL_CAT_KIND].readOnly = false;
      catalogPages[k] = {&catalog[k]};
    }
  }

  // The components' own pages: camera, scale bar, reference, adapters and
  // groups, template, and the global tables.
  void MakeComponentPages() {
    cameraDefault = Single(L"Camera_Default", With(MetaColumns(), {
        Col(L"ids_Label_CameraType", I), Col(L"ids_Label_ResolutionX", I), Col(L"ids_Label_ResolutionY", I),
        Col(L"ids_Label_SensorWidth", D, LEN), Col(L"ids_Label_SensorHeight", D, LEN),
        Col(L"ids_Label_LockCK", F), Col(L"ids_Label_CK", D, LEN), Col(L"ids_Label_PPVariant", F),
        Col(L"ids_Label_LockXH", F), Col(L"ids_Label_XH", D, LEN), Col(L"ids_Label_LockYH", F),
        Col(L"ids_Label_YH", D, LEN), Col(L"ids_Label_LockA1", F), Col(L"ids_Label_A1", D),
        Col(L"ids_Label_LockA2", F), Col(L"ids_Label_A2", D), Col(L"ids_Label_LockA3", F),
        Col(L"ids_Label_A3", D), Col(L"ids_Label_LockB1", F), Col(L"ids_Label_B1", D),
        Col(L"ids_Label_LockB2", F), Col(L"ids_Label_B2", D), Col(L"ids_Label_LockC1", F),
        Col(L"ids_Label_C1", D), Col(L"ids_Label_LockC2", F), Col(L"ids_Label_C2", D),
        Col(L"ids_Label_TransferMode", I), Col(L"ids_Label_TransferDir", S), Col(L"ids_Label_CameraId", S)}));
    // New cameras: every parameter locked, memory-card transfer.
    for (int c : {9, 12, 14, 16, 18, 20, 22, 24, 26, 28}) cameraDefault.initialRows[0][c] = true;
    cameraDefault.initialRows[0][11] = false;
    cameraDefault.initialRows[0][30] = 0;

    scaleDefault = Single(L"Scale_Default", With(MetaColumns(), {
        Col(L"ids_Label_Point1", I), Col(L"ids_Label_Point2", I), Col(L"ids_Label_Distance", D, LEN),
        Col(L"ids_Label_UseUncodedNearby", F)}));
    scaleDefault.initialRows[0][7] = false;

    referenceDefault = Single(L"Reference_Default", With(MetaAndPath(), {
        Choice(L"ids_Label_RefPointType", {L"ids_Cmb_RefPointType_Normal", L"ids_Cmb_RefPointType_Fixed",
                                           L"ids_Cmb_RefPointType_FixedWeighted"})}));
    referenceDefault.initialRows[0][kColRefType] = 0;
    referencePoints = PageSchema{L"Reference_Points", PageKind::Table, PointColumns(), {}};

    adapterDefault = Single(L"Adapter_Default", With(MetaAndPath(), {
        Col(L"ids_Label_MaxPointDistance", D, LEN), Col(L"ids_Label_MinPointFraction", D),
        RO(L"ids_Label_Kind", I)}));
    adapterDefault.initialRows[0][5] = ZEPH_UNDEFINED_DOUBLE;
    adapterDefault.initialRows[0][6] = ZEPH_UNDEFINED_DOUBLE;
    adapterSource = PageSchema{L"Adapter_SourcePnts", PageKind::Table, PointColumns(), {}};
    adapterTarget = PageSchema{L"Adapter_TargetPnts", PageKind::Table, PointColumns(), {}};
    adapterEors = PageSchema{L"Adapter_TargetEors", PageKind::Table, {
        Col(L"ids_Label_Number", I), Col(L"ids_Label_X", D, LEN), Col(L"ids_Label_Y", D, LEN),
        Col(L"ids_Label_Z", D, LEN), Col(L"ids_Label_Om", D, ANG), Col(L"ids_Label_Ph", D, ANG),
        Col(L"ids_Label_Ka", D, ANG), Col(L"ids_Label_PointName", S)}, {}};
    adapterTwo = Single(L"Adapter_TwoPoints", {
        Col(L"ids_Label_Point1", I), Col(L"ids_Label_Point2", I), Col(L"ids_Label_Point3", I),
        Col(L"ids_Label_Distance12", D, LEN), Col(L"ids_Label_Distance23", D, LEN)});
    adapterDistances = PageSchema{L"Adapter_TargetDistances", PageKind::Table, {
        Col(L"ids_Label_Point1", I), Col(L"ids_Label_Point2", I), Col(L"ids_Label_Distance", D, LEN)}, {}};

    groupDefault = Single(L"AdapterGroup_Default", MetaAndPath());
    groupAdapter = PageSchema{L"AdapterGroup_Adapter", PageKind::Components, {
        RO(L"ids_Label_Handle", S), RO(L"ids_Label_Name", S), RO(L"ids_Label_Kind", I),
        Col(L"ids_Label_Active", F)}, {}};

    templateDefault = Single(L"Template_Default", MetaAndPath());
    templateComponents = PageSchema{L"Template_Components", PageKind::Components, {
        RO(L"ids_Label_Handle", S), RO(L"ids_Label_Name", S), RO(L"ids_Label_Kind", I),
        Col(L"ids_Label_Amount", I)}, {}};

    // Template_Settings: flags 0-6 switch the stages and dialog behaviours;
    // the rest are the parameters of the measurement settings panel.
    std::vector<ColumnSchema> s;
    const wchar_t* switches[7] = {L"ExecMeasure", L"ExecOrient", L"ExecAssign", L"ExecBundle",
                                  L"ExecAdapter", L"AutoCloseDialog", L"SkipAddImageDlg"};
    for (auto* n : switches) s.push_back(Col(n, F));
    s.push_back(Col(L"MeasureOnlyNewImages", F));                                   // 7
    s.push_back(Choice(L"MeasureCode", {L"ids_BitCode_147", L"ids_BitCode_516",
                                        L"ids_BitCode_10000", L"ids_BitCode_2600"})); // 8
    s.push_back(Col(L"MeasureColor", I));                                           // 9
    s.push_back(Col(L"CodeRangeBegin", I));                                         // 10
    s.push_back(Col(L"CodeRangeEnd", I));                                           // 11
    s.push_back(Col(L"TargetDiameterMM", D, LEN));                                  // 12
    s.push_back(Col(L"AllowTinyTargets", F));                                       // 13
    s.push_back(Col(L"TargetDiameter", D, LEN));                                    // 14
    s.push_back(Col(L"LoadTargetsFromFile", F));                                    // 15
    s.push_back(Col(L"PreprocessNoisyImage", F));                                   // 16
    s.push_back(Col(L"ContrastOfEdge", I));                                         // 17
    s.push_back(Col(L"TargetDiameterMinPix", D));                                   // 18
    s.push_back(Col(L"TargetDiameterMaxPix", D));                                   // 19
    s.push_back(Choice(L"EdgeOperator", {L"ids_EdgeOperator_Sobel", L"ids_EdgeOperator_Canny",
                                         L"ids_EdgeOperator_Subpixel"}));           // 20
    s.push_back(Choice(L"EllipsenEdges", {L"ids_Rays_8", L"ids_Rays_16", L"ids_Rays_32",
                                          L"ids_Rays_64"}));                        // 21
    s.push_back(Col(L"EllipsenMaxStdDev", D));                                      // 22
    s.push_back(Col(L"MaxDiameterRatio", D));                                       // 23
    s.push_back(Choice(L"SizeOfReference", {L"ids_RefSize_Small", L"ids_RefSize_Medium",
                                            L"ids_RefSize_Large"}));                // 24
    s.push_back(Col(L"AcceptPointlessImage", F));                                   // 25
    s.push_back(Col(L"OrientOnlyNewImages", F));                                    // 26
    s.push_back(Col(L"ClearOldAssignments", F));                                    // 27
    s.push_back(Col(L"FirstUncodedPointNumber", I));                                // 28
    s.push_back(Col(L"AssignAccuracy", D));                                         // 29
    s.push_back(Col(L"ScaleNearbyDistance", D, LEN));                               // 30
    s.push_back(Col(L"BundleMinRayCnt", I));                                        // 31
    s.push_back(Col(L"BundleSigma0Border", D));                                     // 32
    s.push_back(Col(L"BundleWeightOfCodedTargets", D));                             // 33
    s.push_back(Col(L"BundleWeightOfUncodedTargets", D));                           // 34
    s.push_back(Col(L"BundleWeightOfManualTargets", D));                            // 35
    s.push_back(Col(L"AcceptAdapterOnlyWithCodedPnt", F));                          // 36
    s.push_back(Col(L"FirstUncodedAdapterNumber", I));                              // 37
    s.push_back(Col(L"BundleWarnSigma0Border", D));                                 // 38
    const wchar_t* checks[5] = {L"CheckSigma0", L"CheckRMS", L"CheckScales", L"CheckAdapter",
                                L"CheckPointCount"};
    for (auto* n : checks) s.push_back(Col(n, F));                                  // 39-43
    s.push_back(Col(L"Sigma0Green", D));                                            // 44
    s.push_back(Col(L"Sigma0Red", D));                                              // 45
    s.push_back(Col(L"ScaleDeviationGreen", D, LEN));                               // 46
    s.push_back(Col(L"CodedTargetCount", I));                                       // 47
    s.push_back(Col(L"UncodedTargetCount", I));                                     // 48
    s.push_back(Col(L"CheckScaleCount", F));                                        // 49
    s.push_back(Col(L"ScaleCount", I));                                             // 50
    s.push_back(Col(L"MinPointDistance", D, LEN));                                  // 51
    s.push_back(Col(L"ScaleDeviationRed", D, LEN));                                 // 52
    s.push_back(Col(L"AdapterDistToleranceFactor", D));                             // 53
    s.push_back(Col(L"PointNumberMatchLimit", D, LEN));                             // 54
    s.push_back(Col(L"AssignFromReference", F));                                    // 55
    templateSettings = Single(L"Template_Settings", s);
    {
      // Defaults of a new template: every stage on, the usual target settings.
      Row& r = templateSettings.initialRows[0];
      for (int c = 0; c < 5; ++c) r[c] = true;
      r[5] = false; r[6] = false; r[7] = false; r[8] = 1; r[9] = 1; r[10] = 1; r[11] = 516;
      r[12] = 5.0; r[13] = false; r[14] = ZEPH_UNDEFINED_DOUBLE; r[15] = false; r[16] = false; r[17] = 30;
      r[18] = 5.0; r[19] = 100.0; r[20] = 0; r[21] = 1; r[22] = 0.1; r[23] = 3.0; r[24] = 1; r[25] = false;
      r[26] = false; r[27] = false; r[28] = 10000; r[29] = 200.0; r[30] = 5.0; r[31] = 3; r[32] = 0.0001;
      r[33] = 1.0; r[34] = 1.0; r[35] = 1.0; r[36] = true; r[37] = 20000; r[38] = ZEPH_UNDEFINED_DOUBLE;
      for (int c = 39; c <= 43; ++c) r[c] = false;
      r[44] = 0.002; r[45] = 0.005; r[46] = 0.05; r[47] = 4; r[48] = 0; r[49] = false; r[50] = 1;
      r[51] = 1.0; r[52] = 0.1; r[53] = 5.0; r[54] = 1.0; r[55] = false;
    }

    globalsProfiles = PageSchema{L"Globals_K5Profiles", PageKind::Table, {
        Col(L"ids_Label_Name", S), Col(L"ids_Label_Aperture", I), Col(L"ids_Label_Exposure", I),
        Col(L"ids_Label_ISO", I)}, {}};
    globalsProfiles.initialRows.push_back(Row{std::wstring(L"Default standard targets"), 28, 52, 14});
    globalsProfiles.initialRows.push_back(Row{std::wstring(L"Default retro targets"), 36, 52, 8});

    // One column of every value type: lets hosts and tests check how each
    // type travels through the interface and the database.
    globalsValueTypes = PageSchema{L"Globals_ValueTypes", PageKind::Table, {
        Col(L"Int", I), Col(L"Double", D, LEN), Col(L"String", S), Col(L"Flag", F),
        Col(L"IntList", ZEPH_TYPE_INT_LIST), Col(L"StringList", SL), Col(L"Int64", L),
        Col(L"Blob", ZEPH_TYPE_BLOB), Col(L"DoubleList", ZEPH_TYPE_DOUBLE_LIST, LEN), Col(L"Angle", D, ANG)}, {}};
  }

  // The command pages of the component and project factories.
  void MakeCommandPages() {
    referenceImport = PageSchema{L"Reference_Import", PageKind::Command, {
        Col(L"ids_Label_File", S), Col(L"ids_Label_Name", S), Choice(L"ids_Label_Unit", kUnits),
        Choice(L"ids_Label_Format", kFormatsPoints), Col(L"ids_Label_Path", S),
        RO(L"ids_Label_ResultText", S)}, {}};
    adapterCommand = PageSchema{L"Adapter_Command", PageKind::Command, {
        Col(L"ids_Label_Command", I), Col(L"ids_Label_Path", S), Col(L"ids_Label_File", S),
        Choice(L"ids_Label_Unit", kUnits), Choice(L"ids_Label_FormatSource", kFormatsPoints),
        Col(L"ids_Label_Target", I), Col(L"ids_Label_Overwrite", F),
        Choice(L"ids_Label_FormatTarget", kFormatsPoints), Col(L"ids_Label_Result", I),
        Choice(L"ids_Label_FormatEor", {L"ids_FileFormat_EOR"}), RO(L"ids_Label_ResultText", S)}, {}};
    templateCommand = PageSchema{L"Template_Command", PageKind::Command, {
        Col(L"ids_Label_Command", I), Col(L"ids_Label_Path", S), Col(L"ids_Label_File", S),
        Col(L"ids_Label_Component", S), Col(L"ids_Label_Result", I)}, {}};
    {
      std::vector<ColumnSchema> p(28);
      for (int c = 0; c < 28; ++c) p[c] = Col(L"ids_Label_Unused", I);
      p[0] = Col(L"ids_Label_Name", S);
      p[1] = Col(L"ids_Label_Template", S);
      p[2] = Col(L"ids_Label_Command", I);
      p[5] = Col(L"ids_Label_Camera", I);
      p[6] = Col(L"ids_Label_Paths", SL);
      for (int c = 7; c <= 14; ++c) p[c] = Col(L"ids_Label_Step", F);
      p[21] = Col(L"ids_Label_Directory", S);
      p[23] = Col(L"ids_Label_Overwrite", F);
      p[24] = Col(L"ids_Label_Step", F);
      p[25] = Col(L"ids_Label_Step", F);
      p[26] = Col(L"ids_Label_File", S);
      p[27] = Choice(L"ids_Label_Format", kFormatsPoints);
      // Arguments of the further commands (exports, points) and the outcome.
      p.push_back(Col(L"ids_Label_Number1", I));        // 28 first point / image index
      p.push_back(Col(L"ids_Label_Number2", I));        // 29 last point
      p.push_back(Col(L"ids_Label_Numbers", ZEPH_TYPE_INT_LIST)); // 30 point numbers
      p.push_back(Col(L"ids_Label_Active", F));         // 31
      p.push_back(RO(L"ids_Label_Result", I));          // 32 result of the last run
      p.push_back(RO(L"ids_Label_ResultText", S));      // 33 reason of a failure
      p.push_back(Col(L"ids_Label_Points", ZEPH_TYPE_DOUBLE_LIST, LEN)); // 34 image points x, y (pixels, by 2)
      p.push_back(RO(L"ids_Label_Outcomes", ZEPH_TYPE_INT_LIST)); // 35 what became of each path added
      projectCommand = PageSchema{L"Project_Command", PageKind::Command, std::move(p), {}};
    }
  }

  // A measurement project's pages (its settings start as the template's).
  void MakeProjectPages() {
    projectDefault = Single(L"Project_Default", With(MetaAndPath(), {
        RO(L"ids_Label_Template", S), RO(L"ids_Label_Directory", S)}));
    projectSettings = templateSettings;
    projectSettings.name = L"Project_Settings";
    // The template's components as the project took them; listing them
    // again (2048) keeps them, as editors in project mode ask for it.
    projectComponents = PageSchema{L"Project_Components", PageKind::Components, {
        RO(L"ids_Label_Handle", S), RO(L"ids_Label_Name", S), RO(L"ids_Label_Kind", I),
        RO(L"ids_Label_Amount", I)}, {}};
    {
      // Row 0 is the progress; command rows written by the host (control
      // column 12, column 11) are merged into it on commit.
      std::vector<ColumnSchema> c = {
          RO(L"ids_Label_State", I), RO(L"ids_Label_Step", I), Col(L"ids_Label_ProgressOverall", D),
          Col(L"ids_Label_ProgressMeasure", D), Col(L"ids_Label_ProgressOrient", D),
          Col(L"ids_Label_ProgressAssign", D), Col(L"ids_Label_ProgressBundle", D), Col(L"ids_Label_Images", I),
          Col(L"ids_Label_ImagesWaiting", I), Col(L"ids_Label_Adapters", I), Col(L"ids_Label_AdaptersFound", I),
          Col(L"ids_Label_Client", L), Col(L"ids_Label_Control", I), Col(L"ids_Label_Unused", I),
          Col(L"ids_Label_Scales", I), Col(L"ids_Label_ScalesFound", I), Col(L"ids_Label_Iteration", I),
          Col(L"ids_Label_Sigma0", D)};
      projectProgress = PageSchema{L"Project_Progress", PageKind::Command, c, {}};
      Row r(c.size());
      r[0] = 0; r[1] = 0;
      for (int k = 2; k <= 6; ++k) r[k] = 0.0;
      r[7] = 0; r[9] = 0; r[10] = 0; r[12] = 0; r[14] = 0; r[15] = 0; r[16] = 0;
      projectProgress.initialRows.push_back(r);
    }
    projectImages = PageSchema{L"Project_Images", PageKind::Table, {
        Col(L"ids_Label_Number", I), Col(L"ids_Label_State", L), Col(L"ids_Label_Camera", I),
        Col(L"ids_Label_Name", S), Col(L"ids_Label_Coded", I), Col(L"ids_Label_Uncoded", I),
        Col(L"ids_Label_X", D, LEN), Col(L"ids_Label_Y", D, LEN), Col(L"ids_Label_Z", D, LEN),
        Col(L"ids_Label_Om", D, ANG), Col(L"ids_Label_Ph", D, ANG), Col(L"ids_Label_Ka", D, ANG),
        Col(L"ids_Label_SX", D, LEN), Col(L"ids_Label_SY", D, LEN), Col(L"ids_Label_SZ", D, LEN),
        Col(L"ids_Label_SOm", D, ANG), Col(L"ids_Label_SPh", D, ANG), Col(L"ids_Label_SKa", D, ANG),
        Col(L"ids_Label_Sigma0", D), Col(L"ids_Label_Thumbnail", ZEPH_TYPE_BLOB), RO(L"ids_Label_Path", S),
        RO(L"ids_Label_File", S), RO(L"ids_Label_Width", I), RO(L"ids_Label_Height", I)}, {}};
    projectCameras = PageSchema{L"Project_Cameras", PageKind::Table, {
        Col(L"ids_Label_Number", I), RO(L"ids_Label_Path", S), Col(L"ids_Label_Camera", I),
        Col(L"ids_Label_Name", S), Col(L"ids_Label_TransferMode", I), Col(L"ids_Label_CK", D, LEN),
        Col(L"ids_Label_XH", D, LEN), Col(L"ids_Label_YH", D, LEN), Col(L"ids_Label_A1", D),
        Col(L"ids_Label_A2", D), Col(L"ids_Label_A3", D), Col(L"ids_Label_B1", D), Col(L"ids_Label_B2", D),
        Col(L"ids_Label_C1", D), Col(L"ids_Label_C2", D), Col(L"ids_Label_ResolutionX", I),
        Col(L"ids_Label_ResolutionY", I), Col(L"ids_Label_SensorWidth", D, LEN),
        Col(L"ids_Label_SensorHeight", D, LEN),
        // 19 to 32: columns 5 to 18 as the project took them from the
        // catalogue, before any adjustment wrote over them (empty in a
        // project file of an earlier version). After the columns that were
        // there, so their numbers stay.
        RO(L"ids_Label_StartCK", D, LEN), RO(L"ids_Label_StartXH", D, LEN), RO(L"ids_Label_StartYH", D, LEN),
        RO(L"ids_Label_StartA1", D), RO(L"ids_Label_StartA2", D), RO(L"ids_Label_StartA3", D),
        RO(L"ids_Label_StartB1", D), RO(L"ids_Label_StartB2", D), RO(L"ids_Label_StartC1", D),
        RO(L"ids_Label_StartC2", D), RO(L"ids_Label_StartResolutionX", I), RO(L"ids_Label_StartResolutionY", I),
        RO(L"ids_Label_StartSensorWidth", D, LEN), RO(L"ids_Label_StartSensorHeight", D, LEN),
        // 33: the camera's lock flags as the project took them, one bit a
        // parameter, so that a change in the catalogue leaves the project's
        // runs their own (empty in a project file of an earlier version,
        // which an int tells from no flag set).
        RO(L"ids_Label_Locks", I)}, {}};
    projectPoints = PageSchema{L"Project_Measured3dPnts", PageKind::Table, {
        Col(L"ids_Label_Number", I), Col(L"ids_Label_PointName", S), Col(L"ids_Label_State", L),
        Col(L"ids_Label_X", D, LEN), Col(L"ids_Label_Y", D, LEN), Col(L"ids_Label_Z", D, LEN),
        Col(L"ids_Label_SX", D, LEN), Col(L"ids_Label_SY", D, LEN), Col(L"ids_Label_SZ", D, LEN),
        Col(L"ids_Label_Unused", D), Col(L"ids_Label_Unused", D), Col(L"ids_Label_Unused", D),
        Col(L"ids_Label_TargetSize", D, LEN), Col(L"ids_Label_Rays", I), Col(L"ids_Label_Colour", I)}, {}};
    auto targetCols = [] {
      return std::vector<ColumnSchema>{
          Col(L"ids_Label_Number", I), Col(L"ids_Label_Flags", I), Col(L"ids_Label_Image", S),
          Col(L"ids_Label_X", D), Col(L"ids_Label_Y", D), Col(L"ids_Label_AxisA", D), Col(L"ids_Label_AxisB", D),
          Col(L"ids_Label_Angle", D), Col(L"ids_Label_Quality", D), Col(L"ids_Label_RX", D, LEN),
          Col(L"ids_Label_RY", D, LEN)};
    };
    projectTargets = PageSchema{L"Project_TargetPnts", PageKind::Table, targetCols(), {}};
    projectProjected = PageSchema{L"Project_ProjectedPnts", PageKind::Table, targetCols(), {}};
    projectScales = PageSchema{L"Project_Scales", PageKind::Table, {
        Col(L"ids_Label_Name", S), Col(L"ids_Label_State", I), RO(L"ids_Label_Path", S),
        Col(L"ids_Label_Point1", I), Col(L"ids_Label_Point2", I), Col(L"ids_Label_Rays1", I),
        Col(L"ids_Label_Rays2", I), Col(L"ids_Label_Distance", D, LEN),
        Col(L"ids_Label_MeasuredDistance", D, LEN), Col(L"ids_Label_DistanceDeviation", D, LEN),
        Col(L"ids_Label_X1", D, LEN), Col(L"ids_Label_Y1", D, LEN), Col(L"ids_Label_Z1", D, LEN),
        Col(L"ids_Label_X2", D, LEN), Col(L"ids_Label_Y2", D, LEN), Col(L"ids_Label_Z2", D, LEN)}, {}};
    projectMagic = Single(L"Project_MagicNumbers", {
        Col(L"ids_Label_Sigma0", D), Col(L"ids_Label_MedianRMS", ZEPH_TYPE_DOUBLE_LIST, LEN),
        Col(L"ids_Label_ScaleNames", SL), Col(L"ids_Label_ScaleDeviations", ZEPH_TYPE_DOUBLE_LIST, LEN),
        Col(L"ids_Label_ScaleStates", ZEPH_TYPE_INT_LIST), Col(L"ids_Label_AdaptersFound", I),
        Col(L"ids_Label_Adapters", I), Col(L"ids_Label_Coded", I), Col(L"ids_Label_Uncoded", I),
        Col(L"ids_Label_Overall", I), Col(L"ids_Label_Checks", ZEPH_TYPE_INT_LIST)});
    projectBundle = Single(L"Project_Bundle", {Col(L"ids_Label_Protocol", S)});
    projectFixed = PageSchema{L"Project_FixReferencePnts", PageKind::Table, {
        Col(L"ids_Label_Number", I), Col(L"ids_Label_PointName", S), Col(L"ids_Label_State", I),
        Col(L"ids_Label_X", D, LEN), Col(L"ids_Label_Y", D, LEN), Col(L"ids_Label_Z", D, LEN),
        Col(L"ids_Label_WX", D), Col(L"ids_Label_WY", D), Col(L"ids_Label_WZ", D),
        Col(L"ids_Label_AssignedNum", I), Col(L"ids_Label_Command", I)}, {}};
    projectAdapters = PageSchema{L"Project_AdapterResults", PageKind::Table, {
        Col(L"ids_Label_Name", S), Col(L"ids_Label_Found", ZEPH_TYPE_INT_LIST), Col(L"ids_Label_Kind", I)}, {}};
  }

  // An image of a project and a point cloud.
  void MakeImagePages() {
    imageDefault = Single(L"Image_Default", {
        Col(L"ids_Label_Name", S), Col(L"ids_Label_Image", ZEPH_TYPE_BLOB), Col(L"ids_Label_Lut", ZEPH_TYPE_BLOB),
        Col(L"ids_Label_Thumbnail", ZEPH_TYPE_BLOB), RO(L"ids_Label_File", S), RO(L"ids_Label_Width", I),
        RO(L"ids_Label_Height", I), RO(L"ids_Label_TargetsFromFile", F), RO(L"ids_Label_FileBytes", L),
        RO(L"ids_Label_FileCrc", L)});
    pointCloud = PageSchema{L"PointCloud_Points", PageKind::Table, {
        Col(L"ids_Label_Number", I), Col(L"ids_Label_X", D, LEN), Col(L"ids_Label_Y", D, LEN),
        Col(L"ids_Label_Z", D, LEN)}, {}};
    // Targets of an image: from its observation file, added by hand (both
    // without an ellipse) or found in its pixels (4/5 the unit direction of
    // the ellipse's a axis, 6/7 its semi-axes a and b, pixels).
    imageObservations = PageSchema{L"Image_Observations", PageKind::Table, {
        Col(L"ids_Label_Number", I), Col(L"ids_Label_X", D), Col(L"ids_Label_Y", D), Col(L"ids_Label_Coded", F),
        Col(L"ids_Label_AxisX", D), Col(L"ids_Label_AxisY", D), Col(L"ids_Label_SemiAxisA", D),
        Col(L"ids_Label_SemiAxisB", D)}, {}};
  }

  void MakeCameraCheckPages() {
    {
      // Camera check pages: the host posts command rows (an image file to
      // load, settings to write, trigger, format card); row 0 holds what
      // the simulated camera reports.
      auto check = [](const wchar_t* name, int imageColumn) {
        std::vector<ColumnSchema> c = {
            Col(L"ids_Label_File", S), Col(L"ids_Label_Aperture", I), Col(L"ids_Label_Exposure", I),
            Col(L"ids_Label_ISO", I), Col(L"ids_Label_Connected", I), Col(L"ids_Label_Image", ZEPH_TYPE_BLOB),
            Col(L"ids_Label_ImagesWaiting", I), Col(L"ids_Label_Unused", I), Col(L"ids_Label_FormatCard", F),
            Col(L"ids_Label_Trigger", F)};
        c[imageColumn] = Col(L"ids_Label_Image", ZEPH_TYPE_BLOB);
        if (imageColumn != 5) c[5] = Col(L"ids_Label_Unused", I);
        PageSchema p{name, PageKind::Command, c, {}};
        p.initialRows.push_back(Row(c.size()));
        return p;
      };
      checkSD = check(L"Camera_SDCheck", 1);
      checkFTP = check(L"Camera_FTPCheck", 0);
      checkK5 = check(L"Camera_K5Check", 5);
    }
  }

  // Which pages each kind of object has.
  void ListPagesByType() {
    auto T = [this](ObjectType t) -> std::vector<const PageSchema*>& { return byType[static_cast<int>(t)]; };
    T(ObjectType::Camera) = {&cameraDefault, &checkSD, &checkFTP, &checkK5};
    T(ObjectType::Reference) = {&referenceDefault, &referencePoints};
    T(ObjectType::Scale) = {&scaleDefault};
    T(ObjectType::AdapterMulti) = {&adapterDefault, &adapterSource, &adapterTarget, &adapterEors, &adapterTwo,
                                   &adapterDistances};
    T(ObjectType::AdapterTwo) = T(ObjectType::AdapterMulti);
    T(ObjectType::AdapterGroup) = {&groupDefault, &groupAdapter};
    T(ObjectType::Template) = {&templateDefault, &templateComponents, &templateSettings};
    T(ObjectType::Globals) = {&globalsProfiles, &globalsValueTypes};
    // The points of the last file read through Reference_Import or
    // Adapter_Command, for a selection to show; command objects are never
    // saved.
    T(ObjectType::ReferenceCreate) = {&referenceImport, &referencePoints};
    T(ObjectType::AdapterCmd) = {&adapterCommand, &referencePoints, &adapterEors};
    T(ObjectType::TemplateCmd) = {&templateCommand};
    T(ObjectType::ProjectCmd) = {&projectCommand};
    T(ObjectType::Project) = {&projectCommand, &projectDefault, &projectSettings, &projectComponents,
                              &projectProgress, &projectImages, &projectCameras, &projectPoints, &projectTargets,
                              &projectProjected, &projectScales, &projectMagic, &projectBundle, &projectFixed,
                              &projectAdapters};
    T(ObjectType::Image) = {&imageDefault, &imageObservations};
    T(ObjectType::PointCloud) = {&pointCloud};
  }
};

const Schemas& All() {
  static const Schemas s;
  return s;
}

} // namespace

const std::vector<const PageSchema*>& PagesOf(ObjectType type, int catalogKind) {
  static const std::vector<const PageSchema*> none;
  if (type == ObjectType::Catalog) {
    if (catalogKind < 0 || catalogKind > 9) return none;
    return All().catalogPages[catalogKind];
  }
  return All().byType[static_cast<int>(type)];
}

const PageSchema* FindPage(ObjectType type, int catalogKind, const std::wstring& name) {
  for (const PageSchema* p : PagesOf(type, catalogKind))
    if (p->name == name) return p;
  return nullptr;
}

bool ItemTypeOfKind(int kind, ObjectType* type) {
  switch (kind) {
    case ZEPH_KIND_REFERENCE: *type = ObjectType::Reference; return true;
    case ZEPH_KIND_CAMERA: *type = ObjectType::Camera; return true;
    case ZEPH_KIND_SCALE: *type = ObjectType::Scale; return true;
    case ZEPH_KIND_ADAPTER_MULTI:
    case ZEPH_KIND_ADAPTER_MULTI_POSES: *type = ObjectType::AdapterMulti; return true;
    case ZEPH_KIND_ADAPTER_TWO:
    case ZEPH_KIND_ADAPTER_TWO_ALT: *type = ObjectType::AdapterTwo; return true;
    case ZEPH_KIND_ADAPTER_GROUP: *type = ObjectType::AdapterGroup; return true;
    case ZEPH_KIND_TEMPLATE: *type = ObjectType::Template; return true;
    default: return false;
  }
}

const wchar_t* KindFolder(int kind) {
  switch (kind) {
    case ZEPH_KIND_REFERENCE: return L"reference";
    case ZEPH_KIND_CAMERA: return L"camera";
    case ZEPH_KIND_SCALE: return L"scale";
    case ZEPH_KIND_TEMPLATE: return L"template";
    default: return L"adapter";
  }
}

const wchar_t* CatalogPageName(int kind) {
  int k = (kind >= 4 && kind <= 8) ? 4 : kind;
  if (k < 0 || k > 9 || All().catalog[k].name.empty()) return nullptr;
  return All().catalog[k].name.c_str();
}

const wchar_t* DefaultPageName(ObjectType type) {
  switch (type) {
    case ObjectType::Camera: return L"Camera_Default";
    case ObjectType::Reference: return L"Reference_Default";
    case ObjectType::Scale: return L"Scale_Default";
    case ObjectType::AdapterMulti:
    case ObjectType::AdapterTwo: return L"Adapter_Default";
    case ObjectType::AdapterGroup: return L"AdapterGroup_Default";
    case ObjectType::Template: return L"Template_Default";
    default: return nullptr;
  }
}

int PathColumn(ObjectType type) {
  switch (type) {
    case ObjectType::Reference: case ObjectType::AdapterMulti: case ObjectType::AdapterTwo:
    case ObjectType::AdapterGroup: case ObjectType::Template:
      return kColPath;
    default:
      return -1;
  }
}

bool IsPersistent(ObjectType type) {
  switch (type) {
    case ObjectType::Camera: case ObjectType::Reference: case ObjectType::Scale:
    case ObjectType::AdapterMulti: case ObjectType::AdapterTwo: case ObjectType::AdapterGroup:
    case ObjectType::Template: case ObjectType::Globals:
      return true;
    default:
      return false;
  }
}

} // namespace standin
} // namespace zeph
