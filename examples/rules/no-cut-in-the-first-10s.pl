% No cut during the first 10 s: once the first camera is chosen, every other
% camera is vetoed (its score multiplied by 0) until 10 s into the recording.
%
%   montavo-cli decide examples/sample/lecture.xml --explain \
%       --add-rules examples/rules/no-cut-in-the-first-10s.pl
%
% Every decision before 10000 shows the camera of the first one.

mult_camera_rule(c_no_early_cut, T, Camera, 0) :-
	T < 10000,
	last_output(T, Current),
	Camera \== Current.
