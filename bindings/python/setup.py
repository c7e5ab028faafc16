# The wheel is a platform wheel: it carries the shared reader library when
# the build put one beside the module (as the python_wheel target does), so
# its tag names the platform, for any Python 3 (the module is ctypes alone).
from setuptools import setup

try:
    from wheel.bdist_wheel import bdist_wheel
except ImportError:  # building without wheel: pip's own route
    bdist_wheel = None

cmdclass = {}
if bdist_wheel is not None:
    class platform_wheel(bdist_wheel):
        def finalize_options(self):
            super().finalize_options()
            self.root_is_pure = False

        def get_tag(self):
            return ("py3", "none", super().get_tag()[2])

    cmdclass["bdist_wheel"] = platform_wheel

setup(cmdclass=cmdclass)
