% A camera bonus for one person: while b speaks, camera 2 scores 0.5 more, so
% the edit goes to camera 2 during b's turns even where another camera shows b
% as well.  The rule adds to the built-in camera rules; it replaces none.
%
%   montavo-cli decide examples/sample/lecture.xml --explain \
%       --add-rules examples/rules/bonus-for-one-person.pl
%
% The explanation of every cut to camera 2 during b's turns names c_bonus_b.

add_camera_rule(c_bonus_b, T, 2, 0.5) :-
	is_speaking(T, b, _).
