:- multifile setup_answer/1.
setup_answer([('InputAspectRatio', '1.777'), ('CropAspectRatio', '1.25')]).
