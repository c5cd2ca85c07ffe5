#!/usr/bin/env python3
"""Writes the VTK files of the CAE scene tests with VTK's own writers, as a
user's first result files come: single PolyData and UnstructuredGrid files,
a two-step PolyData series, and the pressure field "p" in Float64 (VTK's
default for double data) beside a Float32 control. VTK's writer defaults are
kept (appended data, base64, zlib).

usage: /usr/bin/python3 make_scene_files.py OUTDIR            (the stored scene files)
       /usr/bin/python3 make_scene_files.py --sphere FILE N   (a sphere of about N points)
       /usr/bin/python3 make_scene_files.py --time FILE REPEATS
                                            (mean seconds of one read by VTK's reader)
Exit code 3 when the vtk module is missing."""
import math
import os
import sys
import time

try:
    from vtkmodules.vtkCommonCore import vtkPoints, vtkFloatArray, vtkDoubleArray
    from vtkmodules.vtkCommonDataModel import vtkPolyData, vtkCellArray, vtkUnstructuredGrid, VTK_HEXAHEDRON
    from vtkmodules.vtkFiltersSources import vtkSphereSource
    from vtkmodules.vtkIOXML import (vtkXMLPolyDataWriter, vtkXMLUnstructuredGridWriter,
                                     vtkXMLPolyDataReader)
except ImportError as error:
    sys.stderr.write("vtk module missing: %s\n" % error)
    sys.exit(3)


def strip(nx, ny, p_of_x, double):
    """A flat strip of quads over x 0..nx-1, y 0..ny-1 with p = p_of_x(x)."""
    pd = vtkPolyData()
    pts = vtkPoints()
    for j in range(ny):
        for i in range(nx):
            pts.InsertNextPoint(float(i), float(j), 0.0)
    polys = vtkCellArray()
    for j in range(ny - 1):
        for i in range(nx - 1):
            a = j * nx + i
            polys.InsertNextCell(4, [a, a + 1, a + nx + 1, a + nx])
    pd.SetPoints(pts)
    pd.SetPolys(polys)
    p = vtkDoubleArray() if double else vtkFloatArray()
    p.SetName("p")
    for j in range(ny):
        for i in range(nx):
            p.InsertNextValue(p_of_x(i))
    pd.GetPointData().AddArray(p)
    return pd


def hexahedron():
    ug = vtkUnstructuredGrid()
    pts = vtkPoints()
    for z in (0.0, 1.0):
        for x, y in ((0.0, 0.0), (4.0, 0.0), (4.0, 3.0), (0.0, 3.0)):
            pts.InsertNextPoint(x, y, z)
    ug.SetPoints(pts)
    ug.InsertNextCell(VTK_HEXAHEDRON, 8, list(range(8)))
    return ug


def write(writer, data, path):
    writer.SetInputData(data)
    writer.SetFileName(path)
    if not writer.Write():
        raise SystemExit("could not write " + path)


def scene_files(out):
    os.makedirs(out, exist_ok=True)
    # p runs from 0 at x = 0 to 4 at x = 8.
    ramp = lambda x: x * 0.5
    write(vtkXMLPolyDataWriter(), strip(9, 4, ramp, True), os.path.join(out, "strip64.vtp"))
    write(vtkXMLPolyDataWriter(), strip(9, 4, ramp, False), os.path.join(out, "strip32.vtp"))
    # A series of two steps: p constant 0 (blue end), then 4 (red end).
    write(vtkXMLPolyDataWriter(), strip(9, 4, lambda x: 0.0, True), os.path.join(out, "step_0.vtp"))
    write(vtkXMLPolyDataWriter(), strip(9, 4, lambda x: 4.0, True), os.path.join(out, "step_1.vtp"))
    write(vtkXMLUnstructuredGridWriter(), hexahedron(), os.path.join(out, "block.vtu"))


def sphere(path, points):
    # theta x (phi - 2) + 2 points.
    phi = max(4, int(math.sqrt(points / 1.2)))
    theta = max(3, int(round((points - 2) / (phi - 2))))
    source = vtkSphereSource()
    source.SetRadius(1.0)
    source.SetThetaResolution(theta)
    source.SetPhiResolution(phi)
    source.Update()
    pd = source.GetOutput()
    p = vtkDoubleArray()
    p.SetName("p")
    for i in range(pd.GetNumberOfPoints()):
        p.InsertNextValue(pd.GetPoint(i)[2] * 2.0 + 2.0)
    pd.GetPointData().AddArray(p)
    write(vtkXMLPolyDataWriter(), pd, path)
    print(pd.GetNumberOfPoints())


def time_read(path, repeats):
    total = 0.0
    for _ in range(repeats):
        reader = vtkXMLPolyDataReader()
        reader.SetFileName(path)
        start = time.perf_counter()
        reader.Update()
        total += time.perf_counter() - start
        if reader.GetOutput().GetNumberOfPoints() == 0:
            raise SystemExit("VTK read no points from " + path)
    print("%.6f" % (total / repeats))


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--sphere":
        sphere(sys.argv[2], int(sys.argv[3]))
    elif len(sys.argv) == 4 and sys.argv[1] == "--time":
        time_read(sys.argv[2], int(sys.argv[3]))
    elif len(sys.argv) == 2:
        scene_files(sys.argv[1])
    else:
        sys.stderr.write(__doc__)
        sys.exit(2)
