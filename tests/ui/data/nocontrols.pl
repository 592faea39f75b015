% No cameras and no persons to make rule controls for.
camera(_) :- fail.
person(_) :- fail.
