"""The retrieval, the reference search and the Monte-Carlo uncertainty
written a second time, in Python over the library's fourteen exports: an
independent implementation of kavo-retrieve's algorithms that the tests
compare the core (kavo.retrieve, kavo.find_reference, kavo.monte_carlo)
with.  It is no part of the package."""
import os
import sys

# The package of this source tree, as the tests import it.
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
from .retrieval import Retrieval, Settings, retrieve  # noqa: F401
from .reference import ReferenceSearch, find_reference  # noqa: F401
from .uncertainty import MonteCarlo, monte_carlo  # noqa: F401
