#!/usr/bin/env python3
"""Writes the reader tests' cell fixtures with VTK's own writers (defaults
kept: appended data, base64, zlib), as solvers write them:

  cell_data.vtp   two quads with the point field "k" and the cell fields "p"
                  and "U" (CellData, one value per quad)
  quadratic.vtu   three quadratic tetrahedra (type 24), two quadratic
                  hexahedra (type 25) and one linear tetrahedron (type 10)

usage: /usr/bin/python3 make_cell_fixtures.py OUTDIR
Exit code 3 when the vtk module is missing."""
import os
import sys

try:
    from vtkmodules.vtkCommonCore import vtkPoints, vtkFloatArray
    from vtkmodules.vtkCommonDataModel import (vtkPolyData, vtkCellArray, vtkUnstructuredGrid, VTK_TETRA,
                                               VTK_QUADRATIC_TETRA, VTK_QUADRATIC_HEXAHEDRON)
    from vtkmodules.vtkIOXML import vtkXMLPolyDataWriter, vtkXMLUnstructuredGridWriter
except ImportError as error:
    sys.stderr.write("vtk module missing: %s\n" % error)
    sys.exit(3)


def float_array(name, components, values):
    a = vtkFloatArray()
    a.SetName(name)
    a.SetNumberOfComponents(components)
    for v in values:
        a.InsertNextValue(v)
    return a


def cell_data_surface(path):
    pd = vtkPolyData()
    pts = vtkPoints()
    for j in range(2):
        for i in range(3):
            pts.InsertNextPoint(i, j, 0)
    polys = vtkCellArray()
    polys.InsertNextCell(4, [0, 1, 4, 3])
    polys.InsertNextCell(4, [1, 2, 5, 4])
    pd.SetPoints(pts)
    pd.SetPolys(polys)
    pd.GetPointData().AddArray(float_array("k", 1, [0, 1, 2, 3, 4, 5]))
    pd.GetCellData().AddArray(float_array("p", 1, [101325, 99000]))
    pd.GetCellData().AddArray(float_array("U", 3, [1, 0, 0, 0, 2, 0]))
    w = vtkXMLPolyDataWriter()
    w.SetFileName(path)
    w.SetInputData(pd)
    w.Write()


def quadratic_grid(path):
    ug = vtkUnstructuredGrid()
    pts = vtkPoints()
    for i in range(20):
        pts.InsertNextPoint(i % 3, (i // 3) % 3, i // 9)
    ug.SetPoints(pts)
    for first in (0, 1, 2):
        ug.InsertNextCell(VTK_QUADRATIC_TETRA, 10, list(range(first, first + 10)))
    for first in (0, 0):
        ug.InsertNextCell(VTK_QUADRATIC_HEXAHEDRON, 20, list(range(first, first + 20)))
    ug.InsertNextCell(VTK_TETRA, 4, [0, 1, 2, 3])
    w = vtkXMLUnstructuredGridWriter()
    w.SetFileName(path)
    w.SetInputData(ug)
    w.Write()


if __name__ == "__main__":
    out = sys.argv[1]
    cell_data_surface(os.path.join(out, "cell_data.vtp"))
    quadratic_grid(os.path.join(out, "quadratic.vtu"))
