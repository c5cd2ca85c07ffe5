#!/usr/bin/env python3
"""Writes VTK XML files with VTK's own writers and dumps what VTK's readers
make of them to JSON, so the engine's readers can be compared value by value.

usage: vtk_reference.py OUTDIR [--large N]
       vtk_reference.py --time FILE REPEATS   (mean seconds of one read)
Exit code 3 when the vtk module is missing (the caller skips then)."""
import json
import os
import sys

try:
    from vtkmodules.vtkCommonCore import vtkPoints, vtkFloatArray, vtkDoubleArray, vtkIdList
    from vtkmodules.vtkCommonDataModel import (vtkPolyData, vtkCellArray, vtkUnstructuredGrid,
                                               vtkMultiBlockDataSet, VTK_TETRA, VTK_HEXAHEDRON,
                                               VTK_WEDGE, VTK_PYRAMID, VTK_POLYHEDRON, VTK_TRIANGLE)
    from vtkmodules.vtkIOXML import (vtkXMLPolyDataWriter, vtkXMLPolyDataReader,
                                     vtkXMLUnstructuredGridWriter, vtkXMLUnstructuredGridReader,
                                     vtkXMLMultiBlockDataWriter, vtkXMLMultiBlockDataReader)
except ImportError as error:
    sys.stderr.write("vtk module missing: %s\n" % error)
    sys.exit(3)


def surface(nx, ny, with_fields=True):
    """A wavy grid of quads with one pentagon and one triangle at the end."""
    pd = vtkPolyData()
    pts = vtkPoints()
    for j in range(ny):
        for i in range(nx):
            pts.InsertNextPoint(i * 0.5, j * 0.25, 0.1 * ((i * 7 + j * 3) % 5))
    polys = vtkCellArray()
    for j in range(ny - 1):
        for i in range(nx - 1):
            a = j * nx + i
            polys.InsertNextCell(4, [a, a + 1, a + nx + 1, a + nx])
    polys.InsertNextCell(3, [0, 1, nx])
    if nx >= 3 and ny >= 3:
        polys.InsertNextCell(5, [0, 1, 2, nx + 2, nx])
    pd.SetPoints(pts)
    pd.SetPolys(polys)
    if with_fields:
        n = pts.GetNumberOfPoints()
        for name, comps in (("p", 1), ("k", 1), ("U", 3), ("UNear", 3)):
            arr = vtkFloatArray()
            arr.SetName(name)
            arr.SetNumberOfComponents(comps)
            for i in range(n):
                arr.InsertNextTuple([((i * (c + 3) * 37) % 101) / 10.0 - 2.5 for c in range(comps)])
            pd.GetPointData().AddArray(arr)
        d = vtkDoubleArray()
        d.SetName("pressureDouble")
        for i in range(n):
            d.InsertNextValue(i * 1.0e-3)
        pd.GetPointData().AddArray(d)
        c = vtkFloatArray()
        c.SetName("cellValue")
        for i in range(polys.GetNumberOfCells()):
            c.InsertNextValue(i * 0.5)
        pd.GetCellData().AddArray(c)
    return pd


def volume():
    """One cell of each kind with edges, a triangle and two polyhedra."""
    ug = vtkUnstructuredGrid()
    pts = vtkPoints()
    coords = [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0), (0, 0, 1), (1, 0, 1), (1, 1, 1), (0, 1, 1),
              (2, 0, 0), (3, 0, 0), (2, 1, 0), (2, 0, 1), (3, 0, 1), (2, 1, 1), (4, 0, 0), (5, 0, 0),
              (5, 1, 0), (4, 1, 0), (4.5, 0.5, 1), (6, 0, 0), (7, 0, 0), (6, 1, 0), (6, 0, 1)]
    for c in coords:
        pts.InsertNextPoint(*c)
    ug.SetPoints(pts)
    ug.InsertNextCell(VTK_HEXAHEDRON, 8, list(range(8)))
    ug.InsertNextCell(VTK_WEDGE, 6, list(range(8, 14)))
    ug.InsertNextCell(VTK_PYRAMID, 5, list(range(14, 19)))
    ug.InsertNextCell(VTK_TETRA, 4, list(range(19, 23)))
    ug.InsertNextCell(VTK_TRIANGLE, 3, [0, 1, 2])
    for base in (19, 0):
        faces = vtkIdList()
        if base == 19:
            stream = [4, 3, 19, 21, 20, 3, 19, 20, 22, 3, 19, 22, 21, 3, 20, 21, 22]
        else:
            stream = [6, 4, 0, 3, 2, 1, 4, 4, 5, 6, 7, 4, 0, 1, 5, 4, 4, 1, 2, 6, 5, 4, 2, 3, 7, 6, 4, 3, 0, 4, 7]
        # A polyhedron is inserted as its face stream: face count, then each
        # face as its point count and point ids.
        for v in stream:
            faces.InsertNextId(v)
        ug.InsertNextCell(VTK_POLYHEDRON, faces)
    temp = vtkFloatArray()
    temp.SetName("T")
    for i in range(pts.GetNumberOfPoints()):
        temp.InsertNextValue(300.0 + i)
    ug.GetPointData().AddArray(temp)
    return ug


def values(array):
    """Every value of a VTK array, tuple by tuple (no numpy needed)."""
    n = array.GetNumberOfTuples() * array.GetNumberOfComponents()
    return [array.GetValue(i) for i in range(n)]


def dump_arrays(data):
    out = []
    for i in range(data.GetNumberOfArrays()):
        a = data.GetArray(i)
        if a is None:
            continue
        out.append({"name": a.GetName(), "components": a.GetNumberOfComponents(),
                    "values": [float(v) for v in values(a)]})
    return out


def dump_poly(pd):
    polys = pd.GetPolys()
    return {"kind": "PolyData",
            "points": [float(v) for v in values(pd.GetPoints().GetData())],
            "offsets": [int(v) for v in values(polys.GetOffsetsArray())],
            "connectivity": [int(v) for v in values(polys.GetConnectivityArray())],
            "pointData": dump_arrays(pd.GetPointData()),
            "cellData": dump_arrays(pd.GetCellData())}


def dump_grid(ug):
    cells = ug.GetCells()
    out = {"kind": "UnstructuredGrid",
           "points": [float(v) for v in values(ug.GetPoints().GetData())],
           "offsets": [int(v) for v in values(cells.GetOffsetsArray())],
           "connectivity": [int(v) for v in values(cells.GetConnectivityArray())],
           "types": [int(v) for v in values(ug.GetCellTypesArray())],
           "pointData": dump_arrays(ug.GetPointData())}
    faces = ug.GetFaces()
    if faces is not None:
        out["faces"] = [int(v) for v in values(faces)]
    return out


def write(writer, data, path, mode):
    writer.SetFileName(path)
    writer.SetInputData(data)
    kind, header, compressor = mode
    if kind == "ascii":
        writer.SetDataModeToAscii()
    elif kind == "binary":
        writer.SetDataModeToBinary()
    else:
        writer.SetDataModeToAppended()
        writer.SetEncodeAppendedData(kind == "appended-base64")
    if header == "UInt32":
        writer.SetHeaderTypeToUInt32()
    else:
        writer.SetHeaderTypeToUInt64()
    if compressor:
        writer.SetCompressorTypeToZLib()
        writer.SetBlockSize(1 << 10)  # several blocks even for small arrays
    else:
        writer.SetCompressorTypeToNone()
    if writer.Write() != 1:
        raise RuntimeError("VTK could not write " + path)


def read_back(reader_class, path):
    reader = reader_class()
    reader.SetFileName(path)
    reader.Update()
    return reader.GetOutput()


MODES = [("ascii", "UInt64", False), ("binary", "UInt32", False), ("binary", "UInt64", True),
         ("appended-raw", "UInt64", True), ("appended-raw", "UInt32", False), ("appended-base64", "UInt32", True)]


def main():
    if len(sys.argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    if sys.argv[1] == "--time":
        import time
        path, repeats = sys.argv[2], int(sys.argv[3])
        reader_class = vtkXMLPolyDataReader if path.endswith(".vtp") else vtkXMLUnstructuredGridReader
        total = 0.0
        for _ in range(repeats):
            start = time.perf_counter()
            read_back(reader_class, path)
            total += time.perf_counter() - start
        print("%.9f" % (total / repeats))
        return 0
    out = sys.argv[1]
    large = int(sys.argv[3]) if len(sys.argv) > 3 and sys.argv[2] == "--large" else 0
    os.makedirs(out, exist_ok=True)
    manifest = []
    if large:
        pd = surface(large, large, True)
        for mode in (("appended-raw", "UInt64", True), ("binary", "UInt64", False)):
            name = "large_%s_%s.vtp" % (mode[0], "z" if mode[2] else "raw")
            write(vtkXMLPolyDataWriter(), pd, os.path.join(out, name), mode)
            manifest.append({"file": name})
    else:
        pd = surface(6, 5)
        ug = volume()
        for mode in MODES:
            tag = "%s_%s_%s" % (mode[0], mode[1], "zlib" if mode[2] else "none")
            name = "surface_%s.vtp" % tag
            write(vtkXMLPolyDataWriter(), pd, os.path.join(out, name), mode)
            manifest.append({"file": name, "vtk": dump_poly(read_back(vtkXMLPolyDataReader, os.path.join(out, name)))})
            name = "volume_%s.vtu" % tag
            write(vtkXMLUnstructuredGridWriter(), ug, os.path.join(out, name), mode)
            manifest.append({"file": name, "vtk": dump_grid(read_back(vtkXMLUnstructuredGridReader, os.path.join(out, name)))})
        mb = vtkMultiBlockDataSet()
        mb.SetNumberOfBlocks(3)
        mb.SetBlock(0, surface(4, 3, True))
        mb.SetBlock(1, ug)
        inner = vtkMultiBlockDataSet()
        inner.SetNumberOfBlocks(1)
        inner.SetBlock(0, surface(3, 3, True))
        mb.SetBlock(2, inner)
        write(vtkXMLMultiBlockDataWriter(), mb, os.path.join(out, "result.vtm"), ("appended-raw", "UInt64", True))
        back = read_back(vtkXMLMultiBlockDataReader, os.path.join(out, "result.vtm"))
        blocks = []
        for i in range(back.GetNumberOfBlocks()):
            b = back.GetBlock(i)
            if b is None:
                blocks.append({"kind": "none"})
            elif b.IsA("vtkPolyData"):
                blocks.append(dump_poly(b))
            elif b.IsA("vtkUnstructuredGrid"):
                blocks.append(dump_grid(b))
            else:
                blocks.append({"kind": b.GetClassName(), "blocks": b.GetNumberOfBlocks()})
        manifest.append({"file": "result.vtm", "vtk": {"kind": "vtkMultiBlockDataSet", "blocks": blocks}})
    with open(os.path.join(out, "reference.json"), "w") as f:
        json.dump(manifest, f)
    return 0


if __name__ == "__main__":
    sys.exit(main())
