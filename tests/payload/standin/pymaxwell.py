"""Test stand-in for the renderer's module pymaxwell (see _maxwell.py)."""
from _maxwell import make_module

globals().update(make_module("mwcallback"))
__all__ = ["Cmaxwell", "CmaxwellCameraIterator", "mwcallback"]
