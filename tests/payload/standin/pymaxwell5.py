"""Test stand-in for the renderer's module pymaxwell5 (see _maxwell.py)."""
from _maxwell import make_module

globals().update(make_module("mwcallback_cb"))
__all__ = ["Cmaxwell", "CmaxwellCameraIterator", "mwcallback_cb"]
