#pragma once

#include "ORQ_ReturnCodes.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

struct tORQ_ImageBuffer;

// Type ids of the queued events.
enum eORQ_EventType : int {
    eORQ_EventType_Progress = 1,
    eORQ_EventType_Measured3dPnts = 2,
    eORQ_EventType_ImageOriented = 3,
    eORQ_EventType_ScalesUpdated = 4,
    eORQ_EventType_ImageMeasured = 5,
    eORQ_EventType_MeasurementState = 6,
    eORQ_EventType_MagicNumbers = 7,
    eORQ_EventType_PointChanged = 8,
    eORQ_EventType_GlobalUnitChanged = 9,
    eORQ_EventType_CameraEvent = 10
};

// Base of every event that the kernel side hands to the GUI through the event
// handler's queue: the type id, the units the event's values are in with
// their factors, and when it was made.
class cORQ_Event {
public:
    // With the instance's current working units (1 mm and 3 rad without one).
    explicit cORQ_Event(int type);
    cORQ_Event(int type, int lengthUnit, int angleUnit);
    virtual ~cORQ_Event();

    cORQ_Event(const cORQ_Event&) = delete;
    cORQ_Event& operator=(const cORQ_Event&) = delete;

    int GetType() const { return iType; }
    int GetLengthUnit() const { return iLengthUnit; }
    int GetAngleUnit() const { return iAngleUnit; }
    // Millimetres per unit of the event's length unit (1.0 for unknown codes).
    double GetLengthFactor() const { return dLengthFactor; }
    // Radians per unit of the event's angle unit (1.0 for unknown codes).
    double GetAngleFactor() const { return dAngleFactor; }
    // Milliseconds of the monotonic clock when the event was made.
    int64_t GetCreationTick() const { return iCreationTick; }

    static double LengthFactor(int lengthUnit);
    static double AngleFactor(int angleUnit);
    static int64_t CurrentTick();

protected:
    int iType;
    int iLengthUnit;
    double dLengthFactor;
    int iAngleUnit;
    double dAngleFactor;
    int64_t iCreationTick;
};

// Type 1, from page "Project_Progress".
class cORQ_EventProgress : public cORQ_Event {
public:
    cORQ_EventProgress();
    cORQ_EventProgress(int lengthUnit, int angleUnit);

    double dOverall;          // column 2, percent
    double dMeasure;          // column 3
    double dOrient;           // column 4
    double dAssign;           // column 5
    double dAdjust;           // column 6
    double dSigma0;           // column 17
    int iImageCount;          // column 7
    int iAdapterCount;        // column 9
    int iAdaptersFound;       // column 10
    int iScaleCount;          // column 14
    int iScalesFound;         // column 15
    int iBundleIteration;     // column 16
    int iImagesToReceive;     // images the camera reported as waiting
};

// Type 2, from page "Project_Measured3dPnts".
class cORQ_EventMeasured3dPnts : public cORQ_Event {
public:
    cORQ_EventMeasured3dPnts();
    cORQ_EventMeasured3dPnts(int lengthUnit, int angleUnit);

    // Number of points: the length of the number list.
    std::size_t GetPointCount() const { return liNumbers.size(); }

    std::vector<float> liCoordinates;  // X, Y, Z per point (columns 3 to 5)
    std::vector<float> liDeviations;   // Sx, Sy, Sz per point (columns 6 to 8)
    std::vector<float> liColumn12;     // one per point (column 12)
    std::vector<int> liNumbers;        // column 0
    std::vector<int64_t> liStates;     // column 2; 1024 marks a coded point
    std::vector<int> liRays;           // column 13
    std::vector<int> liColours;        // column 14 (colour index)
    std::unique_ptr<std::vector<int>> pSelection; // optional copy of a selection
};

// One image of an image-measured or image-oriented event (one row of
// "Project_Images"). Owns its thumbnail.
struct sORQ_EventImageEntry {
    sORQ_EventImageEntry();
    ~sORQ_EventImageEntry();
    sORQ_EventImageEntry(sORQ_EventImageEntry&& other) noexcept;
    sORQ_EventImageEntry& operator=(sORQ_EventImageEntry&& other) noexcept;
    sORQ_EventImageEntry(const sORQ_EventImageEntry&) = delete;
    sORQ_EventImageEntry& operator=(const sORQ_EventImageEntry&) = delete;

    // Takes a checked copy of a kernel image block (column 19); false and no
    // thumbnail when the block's header does not fit its size.
    bool SetThumbnail(const void* data, std::size_t size);

    int iNumber;              // column 0
    int64_t iState;           // column 1
    int iCoded;               // column 4
    int iUncoded;             // column 5
    int iRow;                 // row index in the page
    int64_t iThumbnailSize;   // bytes of the thumbnail block
    tORQ_ImageBuffer* pThumbnail; // malloc block or null, owned
    QString sName;            // column 3
};

// Type 5.
class cORQ_EventImageMeasured : public cORQ_Event {
public:
    cORQ_EventImageMeasured();
    cORQ_EventImageMeasured(int lengthUnit, int angleUnit);

    // True when bit 0 and one of bits 4 and 5 of an image state are set.
    static bool IsOriented(int64_t state) { return (state & 1) && (state & 0x30); }
    // Rows whose state has the measured bit (value 2).
    static bool IsMeasured(int64_t state) { return (state & 2) != 0; }

    std::vector<sORQ_EventImageEntry> liImages;
    int iImageCount;      // rows of "Project_Images"
    int iMeasuredCount;   // rows with the measured bit

protected:
    cORQ_EventImageMeasured(int type, int lengthUnit, int angleUnit);
};

// Orientation of one image of an image-oriented event.
struct sORQ_EventOrientation {
    bool bHasPose = false;
    float fPose[6] = {}; // X, Y, Z, Om, Ph, Ka (columns 6 to 11), largest float when undefined
    double dSigma = 0;   // column 18
    bool bOriented = false;
};

// Type 3: the image entries plus their orientations.
class cORQ_EventImageOriented : public cORQ_EventImageMeasured {
public:
    cORQ_EventImageOriented();
    cORQ_EventImageOriented(int lengthUnit, int angleUnit);

    // Fills iOrientedCount and dMedianSigma from the orientation list: the
    // element at count/2 of the sorted sigmas of the oriented images, the
    // largest double when there is none.
    void ComputeOrientedStatistics();

    std::vector<sORQ_EventOrientation> liOrientations; // parallel to liImages
    int iOrientedCount;
    double dMedianSigma;
};

// One row of "Project_Scales".
struct sORQ_EventScale {
    QString sName;            // column 0
    int iState = ORQ_UNDEFINED_INT; // column 1
    int iPoint1 = ORQ_UNDEFINED_INT;   // column 3
    int iPoint2 = ORQ_UNDEFINED_INT;   // column 4
    int iColumn5 = ORQ_UNDEFINED_INT;
    int iColumn6 = ORQ_UNDEFINED_INT;
    double dNominal;          // column 7
    double dMeasured;         // column 8; largest float: not measured
    double dColumn9;          // column 9
    double dP1[3];            // columns 10 to 12
    double dP2[3];            // columns 13 to 15
    int iRow = -1;

    sORQ_EventScale();
    // The kernel's undefined double becomes the largest float, as readers expect.
    static double FromKernel(double value);
};

// Type 4.
class cORQ_EventScalesUpdated : public cORQ_Event {
public:
    cORQ_EventScalesUpdated();
    cORQ_EventScalesUpdated(int lengthUnit, int angleUnit);

    std::vector<sORQ_EventScale> liScales;
};

// Type 6: 1 started, 2 final adjustment started, 3 final adjustment finished,
// 4 finished, 5 orientation started, 6 orientation finished, 7 images of
// unfitting resolution ignored.
class cORQ_EventMeasurementState : public cORQ_Event {
public:
    explicit cORQ_EventMeasurementState(int state);
    cORQ_EventMeasurementState(int state, int lengthUnit, int angleUnit);

    // The state for a kernel sub-code of event 133; 0 when none belongs to it.
    static int StateFromSubCode(int subCode);

    int iState;
};

// Type 7, from page "Project_MagicNumbers". Lists are absent when the kernel
// delivered none.
class cORQ_EventMagicNumbers : public cORQ_Event {
public:
    cORQ_EventMagicNumbers(); // empty record, units 1 and 3
    cORQ_EventMagicNumbers(int lengthUnit, int angleUnit);

    double dSigma0;           // column 0
    std::unique_ptr<std::vector<double>> pMedianRms;        // column 1: median X Y Z, RMS X Y Z
    std::unique_ptr<QStringList> pScaleNames;               // column 2
    std::unique_ptr<std::vector<double>> pScaleDeviations;  // column 3
    std::unique_ptr<std::vector<int>> pScaleVerdicts;       // column 4
    int iAdaptersFound;       // column 5
    int iAdapterCount;        // column 6
    int iCodedTargets;        // column 7
    int iUncodedTargets;      // column 8
    int iOverallResult;       // column 9: 1 passed, 2 with warnings, 3 failed
    std::unique_ptr<std::vector<int>> pCheckResults;        // column 10
};

// Type 8: phase 1 before and phase 2 after a change of point states.
class cORQ_EventPointChanged : public cORQ_Event {
public:
    explicit cORQ_EventPointChanged(int phase);

    int iPhase;
};

// Type 10: 1 camera connected, 2 disconnected, 3 images waiting, 4 none waiting.
class cORQ_EventCameraEvent : public cORQ_Event {
public:
    explicit cORQ_EventCameraEvent(int code);
    cORQ_EventCameraEvent(int code, int lengthUnit, int angleUnit);

    int iCode;
};
